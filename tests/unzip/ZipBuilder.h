/*
 * Builds zip archives on disk for tests through libzip, and EPUB books on top of that. Each
 * ZipItem describes one entry, and WriteZip adds the entries in vector order. It then sets each
 * entry's compression, Unix type and mode, time and encryption, and writes everything when the
 * archive is closed. WriteEpub builds the item list for a minimal book and hands it to WriteZip,
 * so both report failure the same way: a non-empty message.
 */
#pragma once
// Writes real zip archives for tests through libzip: files, folders, links, Unix modes,
// dates, AES encryption; and EPUB books (mimetype stored first).

#include <sys/stat.h>
#include <zip.h>
#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// One archive entry; for a Link, data is written as ordinary entry content and only the Unix type
// marks it as a link.
struct ZipItem {
    enum Kind { File, Folder, Link };
    ZipItem(QString n, QByteArray d = {}, Kind k = File, std::optional<unsigned> m = {})
        : name(std::move(n)), data(std::move(d)), kind(k), mode(m) {}
    // Returns the item itself so it can be marked inline while being pushed, as WriteEpub does for
    // mimetype.
    ZipItem& Stored() {
        stored = true;
        return *this;
    }

    QString name;
    QByteArray data;
    Kind kind = File;
    std::optional<unsigned> mode;  // Unix permission bits
    std::optional<QDateTime> date;
    bool stored = false;
    QByteArray aesPassword;  // AES-256 when set
};

// Returns an empty text on success, else what went wrong.
inline QString WriteZip(const QString& path, const std::vector<ZipItem>& items) {
    // Deletes any old file so a failed run cannot leave a stale archive that looks valid.
    QFile::remove(path);
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        return "cannot create " + path;
    }
    for (const ZipItem& it : items) {
        const QByteArray name = it.name.toUtf8();
        zip_int64_t idx = -1;
        if (it.kind == ZipItem::Folder) {
            idx = zip_dir_add(z, name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip keeps the buffer until the archive is closed.
            void* copy = malloc(static_cast<size_t>(it.data.size()) + 1);
            memcpy(copy, it.data.constData(), static_cast<size_t>(it.data.size()));
            // The final argument 1 makes libzip free the copied buffer itself once it no longer
            // needs it.
            zip_source_t* src =
                zip_source_buffer(z, copy, static_cast<zip_uint64_t>(it.data.size()), 1);
            idx = zip_file_add(z, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
            // When the add fails, libzip has not taken the source, so it is released here.
            if (idx < 0) {
                zip_source_free(src);
            }
        }
        // Discarding drops every pending change, so no partial archive is written.
        if (idx < 0) {
            zip_discard(z);
            return "cannot add " + it.name;
        }
        const auto i = static_cast<zip_uint64_t>(idx);
        if (it.stored) {
            zip_set_file_compression(z, i, ZIP_CM_STORE, 0);
        }
        // The high 16 bits of the external attributes hold a Unix st_mode, which is the type bits
        // OR'd with the permissions. For example, a Folder with no mode gives S_IFDIR|0755,
        // shifted left by 16.
        unsigned type = it.kind == ZipItem::Folder ? S_IFDIR
                        : it.kind == ZipItem::Link ? S_IFLNK
                                                   : S_IFREG;
        unsigned mode = it.mode ? *it.mode : (it.kind == ZipItem::Folder ? 0755u : 0644u);
        // Links always get 0777, even when a mode was given.
        if (it.kind == ZipItem::Link) {
            mode = 0777;
        }
        zip_file_set_external_attributes(z, i, 0, ZIP_OPSYS_UNIX, (type | mode) << 16);
        if (it.date) {
            zip_file_set_mtime(z, i, static_cast<time_t>(it.date->toSecsSinceEpoch()), 0);
        }
        // Encryption is chosen per entry, so one archive can mix plain and AES entries.
        if (!it.aesPassword.isEmpty()) {
            zip_file_set_encryption(z, i, ZIP_EM_AES_256, it.aesPassword.constData());
        }
    }
    // Compression and encryption only run here. The message is read before zip_discard because
    // discard frees z.
    if (zip_close(z) != 0) {
        const QString why = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        return why;
    }
    return {};
}

// An EPUB book: version "2.0" or "3.0", chapters of XHTML body markup.
inline QString WriteEpub(const QString& path, const QString& version, const QString& title,
                         const QStringList& chapterBodies) {
    std::vector<ZipItem> items;
    // mimetype must be the first entry and uncompressed, so it is marked Stored and pushed first.
    items.push_back(ZipItem("mimetype", "application/epub+zip").Stored());
    // The container points readers at OEBPS/content.opf, the package file added last.
    items.push_back({"META-INF/container.xml",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<container version=\"1.0\" "
                     "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                     "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" "
                     "media-type=\"application/oebps-package+xml\"/></rootfiles>\n"
                     "</container>\n"});
    QString manifest;
    QString spine;
    // Chapter i becomes id ch(i+1). For example, two bodies give ch1.xhtml and ch2.xhtml, each
    // listed once in the manifest and in reading order in the spine.
    for (int i = 0; i < chapterBodies.size(); ++i) {
        const QString id = QString("ch%1").arg(i + 1);
        manifest +=
            QString("<item id=\"%1\" href=\"%1.xhtml\" media-type=\"application/xhtml+xml\"/>\n")
                .arg(id);
        spine += QString("<itemref idref=\"%1\"/>\n").arg(id);
        items.push_back({"OEBPS/" + id + ".xhtml",
                         ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                          "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>" +
                          title + "</title></head><body>" + chapterBodies[i] + "</body></html>\n")
                             .toUtf8()});
    }
    // Any version starting with '3' gets a nav document, and every other version gets an NCX
    // table. Both always link to ch1.xhtml, whatever the chapter count.
    const bool v3 = version.startsWith('3');
    if (v3) {
        manifest +=
            "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
            "properties=\"nav\"/>\n";
        items.push_back({"OEBPS/nav.xhtml",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
                         "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>Contents"
                         "</title></head><body><nav epub:type=\"toc\"><ol><li><a "
                         "href=\"ch1.xhtml\">Start</a></li></ol></nav></body></html>\n"});
    } else {
        manifest += "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
        items.push_back({"OEBPS/toc.ncx",
                         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                         "<head><meta name=\"dtb:uid\" content=\"vocalyre-test\"/></head>"
                         "<docTitle><text>Book</text></docTitle><navMap><navPoint id=\"p1\" "
                         "playOrder=\"1\"><navLabel><text>Start</text></navLabel><content "
                         "src=\"ch1.xhtml\"/></navPoint></navMap></ncx>\n"});
    }
    // The package file lists the manifest and spine built above. The dcterms:modified meta appears
    // only for v3, and the spine's toc="ncx" attribute only for v2.
    const QString opf =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<package "
        "xmlns=\"http://www.idpf.org/2007/opf\" "
        "version=\"" +
        version +
        "\" unique-identifier=\"uid\">\n"
        "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<dc:identifier id=\"uid\">vocalyre-test-book</dc:identifier><dc:title>" +
        title + "</dc:title><dc:language>en</dc:language>" +
        (v3 ? "<meta property=\"dcterms:modified\">2024-01-01T00:00:00Z</meta>" : "") +
        "</metadata>\n<manifest>\n" + manifest + "</manifest>\n<spine" +
        (v3 ? QString() : QString(" toc=\"ncx\"")) + ">\n" + spine + "</spine>\n</package>\n";
    // content.opf goes last, after every file it references.
    items.push_back({"OEBPS/content.opf", opf.toUtf8()});
    return WriteZip(path, items);
}
