/*
 * Builds EPUB files for the tests. Book holds each part of a book as editable text, and by default
 * describes a three-chapter EPUB 3 book with a navigation document, a cover and full metadata.
 * Write joins container, package, chapters, navigation, NCX, cover and extra items into a zip
 * through WriteZip. Parts set as raw bytes (opf, nav, ncx) are written as they stand in place of
 * generated ones. Markdown writes the same chapters as Markdown for Pandoc, which runs the pandoc
 * program to make a book from them.
 */
#pragma once
// EPUB books written for the tests: a sound book of three chapters whose every part can
// be replaced or spoiled, and books made by pandoc from Markdown.

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

#include "unzip/ZipBuilder.h"

namespace bookmaker {

// Shared by Book and Markdown, so both kinds of book carry the same headings.
inline const QStringList kHeadings{"Chapter One", "Chapter Two", "Chapter Three"};

// Chapter c takes lines c, c+1 and c+2, counted round the four lines: chapter 2 gets the last two
// lines and then the first.
inline QStringList ChapterParagraphs(int chapter) {
    static const QStringList lines{
        "The lighthouse keeper climbed the stairs before the sun rose over the bay.",
        "Gulls circled the harbour while the fishing boats went out one by one.",
        "By noon the wind had turned, and the keeper watched the clouds gather.",
        "Evening brought the storm, and the lamp burned bright through the rain.",
    };
    QStringList out;
    for (int i = 0; i < 3; ++i) {
        out << lines[(chapter + i) % lines.size()];
    }
    return out;
}

// A small PNG picture.
inline QByteArray PngBytes(QColor colour = Qt::darkBlue) {
    // A 40 by 60 picture filled with one colour, encoded as PNG in memory.
    QImage image(40, 60, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Declares the XHTML and EPUB namespaces, so epub:type attributes in the body are valid.
inline QString Xhtml(const QString& title, const QString& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html "
           "xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">"
           "<head><title>" +
           title + "</title></head><body>" + body + "</body></html>\n";
}

// Every part of a book as text, to be changed by a test before it is written.
struct Book {
    // PackageFolder is derived from this path, and every package file is placed under that folder.
    QString opfPath = "OEBPS/content.opf";
    QString container;  // empty: one naming opfPath
    QString metadata =
        "<dc:identifier id=\"uid\">urn:test:lamp</dc:identifier>"
        "<dc:title>The Lamp Keeper</dc:title>"
        "<dc:creator id=\"c1\">Ada Quill</dc:creator>"
        "<meta refines=\"#c1\" property=\"role\">aut</meta>"
        "<dc:creator id=\"c2\">Ivo Brush</dc:creator>"
        "<meta refines=\"#c2\" property=\"role\">ill</meta>"
        "<dc:creator id=\"c3\">Bea Ink</dc:creator>"
        "<dc:language>en-GB</dc:language><dc:date>1998-03-14</dc:date>"
        "<dc:publisher>Harbour Press</dc:publisher>"
        "<dc:description>&lt;p&gt;A keeper and &lt;b&gt;his&lt;/b&gt; lamp.&lt;/p&gt;"
        "</dc:description>"
        "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>";
    // The nav item is dropped in Write when there is no navigation document. The cover item stays
    // in every case.
    QString manifestExtra =
        "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
        "properties=\"nav\"/>"
        "<item id=\"cover\" href=\"images/cover.png\" media-type=\"image/png\" "
        "properties=\"cover-image\"/>";
    // The chapters' bodies; each begins with its heading.
    QStringList chapters;
    // The toc nav's list; empty for no navigation document at all.
    QString navList =
        "<ol><li><a href=\"ch1.xhtml\">Chapter One</a></li>"
        "<li><a href=\"ch2.xhtml#top\">Chapter Two</a></li>"
        "<li><a href=\"ch3.xhtml\">Chapter Three</a></li></ol>";
    QByteArray nav;  // when set, the navigation document as it stands
    QByteArray ncx;  // when set, an EPUB 2 table of contents as it stands
    QByteArray cover = PngBytes();
    QByteArray opf;  // when set, the package document as it stands
    // Extra items are added last, after the package document.
    std::vector<ZipItem> extra;

    // Each chapter opens with an h1 whose id is "top", the anchor the default nav's second link
    // points to.
    Book() {
        for (int c = 0; c < kHeadings.size(); ++c) {
            QString body = "<h1 id=\"top\">" + kHeadings[c] + "</h1>";
            for (const QString& p : ChapterParagraphs(c)) {
                body += "<p>" + p + "</p>";
            }
            chapters << body;
        }
    }

    // "OEBPS/content.opf" gives "OEBPS/". A path without a slash gives an empty folder, so the
    // package files sit at the root of the zip.
    QString PackageFolder() const {
        const qsizetype slash = opfPath.lastIndexOf('/');
        return slash < 0 ? QString() : opfPath.left(slash + 1);
    }

    // Returns an empty text on success, else what went wrong.
    QString Write(const QString& path) const {
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::vector<ZipItem> items;
        // The mimetype entry comes first and is stored uncompressed, as the EPUB container format
        // requires.
        items.push_back(ZipItem("mimetype", "application/epub+zip").Stored());
        // A set container replaces only what goes inside the rootfiles element.
        const QString rootfile = container.isEmpty()
                                     ? "<rootfile full-path=\"" + opfPath +
                                           "\" media-type=\"application/oebps-package+xml\"/>"
                                     : container;
        items.push_back(
            {"META-INF/container.xml", ("<?xml version=\"1.0\"?><container version=\"1.0\" "
                                        "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                                        "<rootfiles>" +
                                        rootfile + "</rootfiles></container>")
                                           .toUtf8()});
        const QString folder = PackageFolder();
        QString manifest = manifestExtra;
        // The nav item is removed only when there is neither a raw nav nor a navList.
        if (nav.isEmpty() && navList.isEmpty()) {
            manifest.remove(QRegularExpression("<item id=\"nav\"[^>]*>"));
        }
        QString spine;
        // Chapter i gets the id ch(i+1), with its own file, manifest item and spine entry, so the
        // spine keeps the order of the list.
        for (int i = 0; i < chapters.size(); ++i) {
            const QString id = QString("ch%1").arg(i + 1);
            manifest += "<item id=\"" + id + "\" href=\"" + id +
                        ".xhtml\" media-type=\"application/xhtml+xml\"/>";
            spine += "<itemref idref=\"" + id + "\"/>";
            items.push_back({folder + id + ".xhtml", Xhtml("Part", chapters[i]).toUtf8()});
        }
        // A raw nav wins over one built from navList.
        if (!nav.isEmpty()) {
            items.push_back({folder + "nav.xhtml", nav});
        } else if (!navList.isEmpty()) {
            items.push_back(
                {folder + "nav.xhtml",
                 Xhtml("Contents", "<nav epub:type=\"toc\">" + navList + "</nav>").toUtf8()});
        }
        // The NCX goes into the manifest and into the zip, but the spine gets no toc attribute for
        // it.
        if (!ncx.isEmpty()) {
            manifest +=
                "<item id=\"ncx\" href=\"toc.ncx\" "
                "media-type=\"application/x-dtbncx+xml\"/>";
            items.push_back({folder + "toc.ncx", ncx});
        }
        if (!cover.isEmpty()) {
            items.push_back({folder + "images/cover.png", cover});
        }
        // A set opf ignores metadata, manifest and spine entirely, although the chapter and other
        // files are still written.
        const QByteArray package = !opf.isEmpty()
                                       ? opf
                                       : ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package "
                                          "xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                                          "unique-identifier=\"uid\"><metadata "
                                          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                                          metadata + "</metadata><manifest>" + manifest +
                                          "</manifest><spine>" + spine + "</spine></package>\n")
                                             .toUtf8();
        items.push_back({opfPath, package});
        for (const ZipItem& item : extra) {
            items.push_back(item);
        }
        // Returns whatever WriteZip reports.
        return WriteZip(path, items);
    }
};

// Runs pandoc on markdown with extra arguments, writing out; returns pandoc's complaint,
// or an empty text when it worked.
inline QString Pandoc(const QString& markdown, const QString& out, const QStringList& args) {
    QDir().mkpath(QFileInfo(out).absolutePath());
    QProcess p;
    // Merged channels let readAll return pandoc's error output along with its normal output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The Markdown is read from standard input, and pandoc chooses the output format from the
    // extension of out.
    p.start("pandoc", QStringList{"-f", "markdown", "-o", out} + args);
    if (!p.waitForStarted(20000)) {
        return "pandoc could not be started";
    }
    p.write(markdown.toUtf8());
    p.closeWriteChannel();
    p.waitForFinished(120000);
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        return "pandoc failed: " + QString::fromUtf8(p.readAll());
    }
    return {};
}

// The book of the Book's chapters in Markdown, with a title block.
inline QString Markdown(const QString& title, const QStringList& authors, int chapters = 3) {
    // The title and each author are set in double quotes inside a YAML title block, which pandoc
    // reads as metadata.
    QString md = "---\ntitle: \"" + title + "\"\nauthor:\n";
    for (const QString& a : authors) {
        md += "  - \"" + a + "\"\n";
    }
    md +=
        "lang: en-US\ndate: 2003-07-21\npublisher: Tidewater Books\n"
        "description: A keeper, a lamp and three storms.\n---\n\n";
    // chapters counts from the first heading; each chapter gets a level-one heading followed by
    // its three paragraphs.
    for (int c = 0; c < chapters; ++c) {
        md += "# " + kHeadings[c] + "\n\n";
        for (const QString& p : ChapterParagraphs(c)) {
            md += p + "\n\n";
        }
    }
    return md;
}

}  // namespace bookmaker
