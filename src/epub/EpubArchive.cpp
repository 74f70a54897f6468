/*
 * Opens an EPUB as a zip through libzip and reads single entries into memory under a byte cap. The
 * constructor turns a checked regular file into a libzip handle held in Impl, or records an error
 * text. Ok, Contains and ReadEntry treat a null handle as a failed open. Resolve needs no open
 * archive; it maps a link inside the book to an entry name.
 */
#include "epub/EpubArchive.h"

#include <unistd.h>
#include <zip.h>
#include <QFile>
#include <QStringList>
#include <QUrl>

#include "app/RegularFile.h"

// Holds the libzip handle, which zip_discard closes without writing anything back.
struct EpubArchive::Impl {
    zip_t* zip = nullptr;
    ~Impl() {
        if (zip) {
            zip_discard(zip);
        }
    }
};

EpubArchive::EpubArchive(const QString& path) : impl_(std::make_unique<Impl>()) {
    // Only a regular file is read, through the descriptor that was checked.
    RegularFile file(path);
    if (!file.Ok()) {
        error_ = file.Error();
        return;
    }
    int err = 0;
    impl_->zip = zip_fdopen(file.Fd(), 0, &err);
    if (impl_->zip) {
        file.Release();  // the archive owns it now
    } else {
        // libzip reports an open failure only as a code, so it is turned into a message here.
        zip_error_t why;
        zip_error_init_with_code(&why, err);
        error_ = QString::fromUtf8(zip_error_strerror(&why));
        zip_error_fini(&why);
    }
}

EpubArchive::~EpubArchive() = default;

bool EpubArchive::Ok() const {
    return impl_->zip != nullptr;
}

bool EpubArchive::Contains(const QString& name) const {
    if (!impl_->zip || name.isEmpty()) {
        return false;
    }
    return zip_name_locate(impl_->zip, name.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

EpubArchive::Read EpubArchive::ReadEntry(const QString& name, qint64 cap, QByteArray* out) const {
    out->clear();
    if (!impl_->zip || name.isEmpty()) {
        return Read::Missing;
    }
    const zip_int64_t index =
        zip_name_locate(impl_->zip, name.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0) {
        return Read::Missing;
    }
    // The size in the directory is only a claim: it decides the first allocation, never
    // how much is read.
    zip_stat_t st;
    zip_stat_init(&st);
    // A claimed size over cap refuses at once; when the stat fails or gives no size, the bounded
    // read below still stops at the cap.
    if (zip_stat_index(impl_->zip, static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
        (st.valid & ZIP_STAT_SIZE) && st.size > static_cast<zip_uint64_t>(cap)) {
        return Read::TooLarge;
    }
    zip_file_t* file = zip_fopen_index(impl_->zip, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
        return Read::Damaged;
    }
    Read result = Read::Ok;
    constexpr qint64 kBlock = 64 * 1024;
    for (;;) {
        const qint64 have = out->size();
        if (have > cap) {
            result = Read::TooLarge;
            break;
        }
        // Asking for at most cap + 1 - have bytes means an oversized entry shows as exactly one
        // byte past the cap. With cap 100, a 100-byte entry reads 100, then asks for 1 and gets 0,
        // so it is Ok; a 101-byte entry reaches have 101 and becomes TooLarge.
        const qint64 want = std::min(kBlock, cap + 1 - have);
        out->resize(have + want);
        const zip_int64_t got =
            zip_fread(file, out->data() + have, static_cast<zip_uint64_t>(want));
        if (got < 0) {
            result = Read::Damaged;
            break;
        }
        // Shrinks the buffer back to what was actually read, since zip_fread may return fewer
        // bytes than asked.
        out->resize(have + got);
        if (got == 0) {
            break;
        }
    }
    // libzip checks the CRC once the end has been read; a short or corrupt entry shows here.
    if (zip_fclose(file) != 0 && result == Read::Ok) {
        result = Read::Damaged;
    }
    // On any failure out is left empty, so callers never see a partial entry.
    if (result != Read::Ok) {
        out->clear();
    }
    return result;
}

QString EpubArchive::Resolve(const QString& base, const QString& href) {
    QString h = href.trimmed();
    const qsizetype cut = h.indexOf('#');
    if (cut >= 0) {
        h.truncate(cut);
    }
    const qsizetype query = h.indexOf('?');
    if (query >= 0) {
        h.truncate(query);
    }
    h = QUrl::fromPercentEncoding(h.toUtf8());
    // The fragment and query are cut before decoding, so an escaped "#" or "?" stays part of the
    // name.
    if (h.isEmpty() || h.startsWith('/') || h.startsWith('\\') || h.contains(QChar(0))) {
        return {};
    }
    const qsizetype colon = h.indexOf(':');
    const qsizetype slash = h.indexOf('/');
    // Only a colon before the first slash counts as a scheme; "dir/a:b" is kept.
    if (colon >= 0 && (slash < 0 || colon < slash)) {
        return {};  // a scheme (http:, file:, data:) points outside the book
    }
    // With base "OEBPS/text/ch1.xhtml" and href "../img/a%20b.png#x", this starts from OEBPS/text,
    // climbs to OEBPS and gives "OEBPS/img/a b.png". A base with no "/" starts from the root.
    QStringList parts = base.split('/');
    parts.removeLast();  // the base entry's own name
    for (const QString& part : h.split('/')) {
        if (part.isEmpty() || part == ".") {
            continue;
        }
        if (part == "..") {
            // A ".." with nothing left to remove would leave the archive, so the whole link is
            // refused.
            if (parts.isEmpty()) {
                return {};
            }
            parts.removeLast();
            continue;
        }
        parts << part;
    }
    return parts.join('/');
}
