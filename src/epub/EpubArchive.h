#pragma once
// Entries of an EPUB read into memory, never onto disk: the archive is untrusted, so each
// read has a size cap that is enforced while decompressing (a bomb stops at the cap, not
// at its end), and names are looked up inside the archive only, never used as paths.

#include <QByteArray>
#include <QString>
#include <memory>

class EpubArchive {
public:
    // Opens the archive read-only; Ok() tells whether it is a zip at all.
    explicit EpubArchive(const QString& path);
    ~EpubArchive();
    EpubArchive(const EpubArchive&) = delete;
    EpubArchive& operator=(const EpubArchive&) = delete;

    bool Ok() const;
    // Why the archive could not be opened, in libzip's words.
    QString Error() const { return error_; }

    enum class Read { Ok, Missing, TooLarge, Damaged };
    // The whole entry named name (exact, case-sensitive) into out, when it holds at most
    // cap bytes. Never reads more than cap + 1 bytes of decompressed data.
    Read ReadEntry(const QString& name, qint64 cap, QByteArray* out) const;
    bool Contains(const QString& name) const;

    // A name inside the archive for href, read from the folder of the entry base
    // ("OEBPS/content.opf"): fragment and query dropped, percent escapes decoded, "." and
    // ".." resolved. Empty when href is absolute, has a scheme, or climbs above the root.
    static QString Resolve(const QString& base, const QString& href);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    QString error_;
};
