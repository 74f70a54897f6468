// The EPUB reader over a book whose container, package document, navigation document and
// NCX are the input, in that order, separated by lines of "=====". The archive around them
// is sound, so the mutations reach the XML parsers rather than stopping at the zip.

#include <zip.h>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "FuzzSupport.h"
#include "epub/EpubInfo.h"

namespace {

void Add(zip_t* z, const char* name, const QByteArray& bytes) {
    // libzip frees the copy with the archive; an empty entry needs none.
    void* copy = nullptr;
    if (!bytes.isEmpty()) {
        copy = std::malloc(static_cast<size_t>(bytes.size()));
        std::memcpy(copy, bytes.constData(), static_cast<size_t>(bytes.size()));
    }
    zip_source_t* src = zip_source_buffer(z, copy, static_cast<zip_uint64_t>(bytes.size()), 1);
    const zip_int64_t index = zip_file_add(z, name, src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0) {
        zip_source_free(src);
        return;
    }
    // Stored: writing the archive costs next to nothing.
    zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QList<QByteArray> parts = input.split('\n');
    QList<QByteArray> documents{{}};
    for (const QByteArray& line : parts) {
        if (line == "=====" && documents.size() < 4) {
            documents.append(QByteArray());
        } else {
            documents.last() += line + '\n';
        }
    }
    while (documents.size() < 4) {
        documents.append(QByteArray());
    }
    const QString path = fuzz::Scratch() + "/book.epub";
    QFile::remove(path);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        fuzz::Finding("cannot create the scratch archive");
    }
    Add(z, "mimetype", "application/epub+zip");
    Add(z, "META-INF/container.xml", documents[0]);
    Add(z, "OEBPS/content.opf", documents[1]);
    Add(z, "OEBPS/nav.xhtml", documents[2]);
    Add(z, "OEBPS/toc.ncx", documents[3]);
    Add(z, "OEBPS/ch1.xhtml", "<html><body><h1>Start</h1></body></html>");
    if (zip_close(z) != 0) {
        zip_discard(z);
        fuzz::Finding("cannot write the scratch archive");
    }

    const BookInfo info = ReadBookInfo(path);
    // The limits the reader promises hold for any book.
    if (info.toc.size() > static_cast<size_t>(epublimits::kTocEntries)) {
        fuzz::Finding("more contents entries than the limit");
    }
    for (const TocEntry& entry : info.toc) {
        if (entry.title.size() > epublimits::kTextChars || entry.depth < 0 ||
            entry.depth > epublimits::kDepth) {
            fuzz::Finding("a contents entry beyond the limits");
        }
    }
    for (const QString* text :
         {&info.title, &info.language, &info.date, &info.publisher, &info.description}) {
        if (text->size() > epublimits::kTextChars) {
            fuzz::Finding("a field longer than the limit");
        }
    }
    BookYear(info.date);
    return 0;
}
