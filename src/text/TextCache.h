#pragma once
// Books already converted come back at once: the cleaned text of each conversion is kept in
// the user's cache folder ($XDG_CACHE_HOME/vocalyre, private to the user), under a key made
// of the book's path, size and modification time and the converter's version, so a changed
// book or another converter is converted again. The cache is bounded, least recently used
// out first; an entry that does not check out whole is ignored and replaced.

#include <QString>
#include <functional>
#include <optional>

// Who a book is on disk: its absolute path, size and modification time (nanoseconds).
// Empty when the file cannot be looked at.
struct BookIdentity {
    QString path;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    bool operator==(const BookIdentity&) const = default;
};
std::optional<BookIdentity> IdentifyBook(const QString& bookPath);
// The identity as one text (for keys); the path is kept whole, whatever it holds.
QString IdentityKey(const BookIdentity& book);

// $XDG_CACHE_HOME/vocalyre, else ~/.cache/vocalyre.
QString DefaultCacheFolder();
// Makes the folder (mode 0700) or checks the one there: refused (with the reason) when it is
// a link, not a folder, or not the user's own; one of the user's own is made private.
// Returns the reason it cannot be used, empty when it can.
QString PrepareCacheFolder(const QString& folder);

class TextCache {
public:
    static constexpr qint64 kDefaultLimitBytes = 200LL * 1024 * 1024;

    explicit TextCache(QString folder = DefaultCacheFolder(),
                       qint64 limitBytes = kDefaultLimitBytes);

    const QString& Folder() const { return folder_; }
    // Where the texts are kept: one file per entry.
    QString EntryFolder() const { return folder_ + QStringLiteral("/text"); }
    // Why the cache is not used (the folder was refused); empty when it is.
    const QString& Problem() const { return problem_; }

    // The text kept for this book and converter version; none when there is none, or when
    // the entry is damaged (it is then removed). A hit counts as a use.
    std::optional<QString> Find(const BookIdentity& book, const QString& converterVersion);
    // Keeps the text, replacing any entry of the same key, then drops the least recently
    // used entries until the whole cache fits the limit. A text larger than the limit is
    // not kept. Failures to write are quiet: the cache is an aid, never a requirement.
    void Store(const BookIdentity& book, const QString& converterVersion, const QString& text);

    // The file an entry of this key is kept in.
    QString EntryPath(const BookIdentity& book, const QString& converterVersion) const;

private:
    void Trim(const QString& keep);

    QString folder_;
    qint64 limitBytes_;
    QString problem_;
};

// The converter's version line ("ebook-convert (calibre 6.13.0)"). Asking the converter
// takes a quarter of a second, so the answer is remembered, in this process and in the
// cache folder, for as long as the program and the installed converter it may launch keep
// their size and modification time. Empty when the converter gives no answer. Blocks while
// the converter runs: call it from a worker thread.
QString ConverterVersion(const QString& program, const QString& cacheFolder);

// A book's text through the cache: the kept text when there is one, else convert(), whose
// text is kept unless it is empty, keepable() says no (a failed or abandoned conversion) or
// the book changed while it was converted. Without a usable cache or converter version it
// is just convert().
QString CachedBookText(TextCache* cache, const QString& converterProgram, const QString& bookPath,
                       const std::function<QString()>& convert,
                       const std::function<bool()>& keepable);
