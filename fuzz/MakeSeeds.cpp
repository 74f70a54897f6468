// Writes the fuzz targets' seed corpora, made as the tests make their fixtures: books of
// both versions and the test's sound book (their documents, for the EPUB reader), real zip
// archives with folders, links, modes and encryption (for the unzip layer), text files of
// each kind, and texts of many scripts (for the cleaning). Usage: make_seeds FOLDER.

#include <zip.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdio>

#include "epub/BookMaker.h"
#include "unzip/ZipBuilder.h"

namespace {

QString root;

void Write(const QString& target, const QString& name, const QByteArray& bytes) {
    QDir().mkpath(root + "/" + target);
    QFile f(root + "/" + target + "/" + name);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write a seed into %s\n", qPrintable(root));
        std::exit(1);
    }
}

QByteArray Entry(zip_t* z, const char* name) {
    zip_file_t* f = zip_fopen(z, name, 0);
    QByteArray bytes;
    if (!f) {
        return bytes;
    }
    char buffer[4096];
    zip_int64_t got = 0;
    while ((got = zip_fread(f, buffer, sizeof buffer)) > 0) {
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
    zip_fclose(f);
    return bytes;
}

// The documents of a book written to path, as the EPUB reader's target takes them.
QByteArray Documents(const QString& path, const QString& folder) {
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z) {
        std::fprintf(stderr, "cannot read back %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray out = Entry(z, "META-INF/container.xml");
    for (const char* name : {"content.opf", "nav.xhtml", "toc.ncx"}) {
        out += "\n=====\n" + Entry(z, (folder + name).toUtf8().constData());
    }
    zip_discard(z);
    return out;
}

QByteArray Utf16(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    root = QString::fromLocal8Bit(argv[1]);
    const QString work = root + "/.work";
    QDir().mkpath(work);

    // Books: EPUB 2 with an NCX, EPUB 3 with a navigation document, the sound test book
    // with both and nesting.
    const QString v2 = work + "/v2.epub";
    const QString v3 = work + "/v3.epub";
    const QString full = work + "/full.epub";
    WriteEpub(v2, "2.0", "Book", {"<h1>One</h1><p>Words.</p>"});
    WriteEpub(v3, "3.0", "Book", {"<h1>One</h1><p>Words.</p>"});
    bookmaker::Book book;
    book.cover.clear();
    book.navList =
        "<ol><li><a href=\"ch1.xhtml\">Chapter One</a><ol><li><a href=\"ch1.xhtml#a\">Part "
        "A</a></li></ol></li><li><span>Chapter Two</span><ol><li><a href=\"ch2.xhtml\">Two"
        "</a></li></ol></li></ol>";
    book.ncx =
        "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" "
        "version=\"2005-1\"><navMap><navPoint id=\"a\"><navLabel><text>Chapter One</text>"
        "</navLabel><content src=\"ch1.xhtml\"/><navPoint id=\"b\"><navLabel><text>Inner"
        "</text></navLabel><content src=\"ch2.xhtml#x\"/></navPoint></navPoint></navMap></ncx>";
    book.Write(full);
    Write("epub", "epub2", Documents(v2, "OEBPS/"));
    Write("epub", "epub3", Documents(v3, "OEBPS/"));
    Write("epub", "full", Documents(full, "OEBPS/"));

    // Archives: a book, and one of folders, a link, modes, dates and an encrypted entry.
    QFile bookFile(v3);
    bookFile.open(QIODevice::ReadOnly);
    Write("unzip", "book.zip", bookFile.readAll());
    const QString mixed = work + "/mixed.zip";
    ZipItem secret("secret.txt", "hidden words");
    secret.aesPassword = "pw";
    ZipItem dated("dated.txt", "old");
    dated.date = QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6));
    WriteZip(mixed, {ZipItem("folder/", {}, ZipItem::Folder),
                     ZipItem("folder/run.sh", "#!/bin/sh\n", ZipItem::File, 0755),
                     ZipItem("folder/link", "run.sh", ZipItem::Link), dated,
                     ZipItem("stored.txt", "plain").Stored(), secret});
    QFile mixedFile(mixed);
    mixedFile.open(QIODevice::ReadOnly);
    Write("unzip", "mixed.zip", mixedFile.readAll());

    // Text files: ASCII with CR LF, UTF-8 with and without a mark, ISO-8859-1.
    Write("text", "ascii", "Plain words.\r\nA second line.\r\n");
    Write("text", "utf8", QString::fromUtf8("Quatrième édition — Съешь 中文\n").toUtf8());
    Write("text", "utf8-bom", "\xEF\xBB\xBF" + QString::fromUtf8("ça va\n").toUtf8());
    Write("text", "latin1", QString::fromUtf8("caf\u00e9 na\u00efve \u00a9\n").toLatin1());

    // Texts for the cleaning, as UTF-16.
    Write("cleaning", "english", Utf16("It's a \"test\": don't stop - the keeper’s lamp!"));
    Write("cleaning", "scripts",
          Utf16(QString::fromUtf8("Γαζέες İstanbul'da हिन्दी می\u200Cخواهم 𐐀𐐁 e\u0301 ٣٤٥")));
    QDir(work).removeRecursively();
    return 0;
}
