/*
 * Keeps converted book texts as files in a private cache folder and hands them back when the same
 * book and converter version are asked for again. The constructor prepares the cache folder and
 * then its entry folder, and any refusal stored in problem_ turns Find and Store into no-ops. Each
 * entry file is named by the SHA-256 of the key and starts with a header that Find checks in full
 * before trusting the text. Store writes each entry atomically, then Trim evicts entries by
 * modification time, which Find refreshes on every hit. CachedBookText ties these together with
 * ConverterVersion, which remembers the version both in memory and in a file.
 */
#include "text/TextCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "text/ProcessRunner.h"

namespace {

// Bumped whenever the cleaning of a converted text changes, so that texts cleaned the old
// way are converted again.
constexpr char kEntryFormat[] = "VOCALYRE-TEXT 1\n";

QByteArray Hex(const QByteArray& bytes, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(bytes, algorithm).toHex();
}

QString SystemReason(int err) {
    return QString::fromLocal8Bit(std::strerror(err));
}

QString EntryKey(const BookIdentity& book, const QString& converterVersion) {
    return IdentityKey(book) + '\n' + converterVersion + '\n' + QLatin1String(kEntryFormat);
}

}  // namespace

std::optional<BookIdentity> IdentifyBook(const QString& bookPath) {
    const QString path = QFileInfo(bookPath).absoluteFilePath();
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    // Seconds and nanoseconds are folded into one count: 2 s and 5 ns give 2000000005.
    return BookIdentity{path, static_cast<qint64>(st.st_size),
                        static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
}

QString IdentityKey(const BookIdentity& book) {
    return book.path + '\n' + QString::number(book.size) + '\n' + QString::number(book.modifiedNs);
}

QString DefaultCacheFolder() {
    QString base = qEnvironmentVariable("XDG_CACHE_HOME");
    // An unset, empty or relative XDG_CACHE_HOME is ignored in favour of ~/.cache.
    if (!QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.cache");
    }
    return QDir::cleanPath(base) + QStringLiteral("/vocalyre");
}

QString PrepareCacheFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    // Only the parents are made here, with default modes, so that the mkdir below creates the
    // folder itself with mode 0700.
    QDir().mkpath(QFileInfo(folder).absolutePath());
    // An existing folder is accepted at this point, because the lstat checks that follow judge
    // whatever is already there without following a link.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        return QStringLiteral("%1 cannot be made: %2").arg(folder, SystemReason(errno));
    }
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0) {
        return QStringLiteral("%1 cannot be read: %2").arg(folder, SystemReason(errno));
    }
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("%1 is a symbolic link").arg(folder);
    }
    if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("%1 is not a folder").arg(folder);
    }
    if (st.st_uid != ::getuid()) {
        return QStringLiteral("%1 belongs to another user").arg(folder);
    }
    // chmod runs only when group or other bits are set; a folder that is already private is left
    // untouched.
    if ((st.st_mode & 0077) != 0 && ::chmod(name.constData(), 0700) != 0) {
        return QStringLiteral("%1 cannot be made private: %2").arg(folder, SystemReason(errno));
    }
    return {};
}

TextCache::TextCache(QString folder, qint64 limitBytes)
    : folder_(std::move(folder)), limitBytes_(limitBytes) {
    // The entry folder is prepared only when the base folder passed, so problem_ holds the first
    // refusal.
    problem_ = PrepareCacheFolder(folder_);
    if (problem_.isEmpty()) {
        problem_ = PrepareCacheFolder(EntryFolder());
    }
}

QString TextCache::EntryPath(const BookIdentity& book, const QString& converterVersion) const {
    // The file name is always 64 hex digits plus ".txt", so nothing in the book path or version
    // reaches the file name.
    return EntryFolder() + '/' +
           QString::fromLatin1(
               Hex(EntryKey(book, converterVersion).toUtf8(), QCryptographicHash::Sha256)) +
           QStringLiteral(".txt");
}

std::optional<QString> TextCache::Find(const BookIdentity& book, const QString& converterVersion) {
    if (!problem_.isEmpty()) {
        return std::nullopt;
    }
    const QString path = EntryPath(book, converterVersion);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray keyHash =
        Hex(EntryKey(book, converterVersion).toUtf8(), QCryptographicHash::Sha256);
    // Header: format, key, length of the text, checksum of the text; then the text.
    const QByteArray format = file.readLine(64);
    const QByteArray key = file.readLine(128).trimmed();
    const QByteArray length = file.readLine(32).trimmed();
    const QByteArray sum = file.readLine(128).trimmed();
    bool lengthOk = false;
    const qint64 size = length.toLongLong(&lengthOk);
    // The stated length must equal the bytes left after the header, so a truncated or lengthened
    // file fails here before anything is read.
    bool whole = format == kEntryFormat && key == keyHash && lengthOk && size >= 0 &&
                 size == file.size() - file.pos();
    QByteArray payload;
    if (whole) {
        payload = file.read(size);
        whole = payload.size() == size && Hex(payload, QCryptographicHash::Sha1) == sum;
    }
    file.close();
    if (!whole) {
        // Any entry that fails a check is removed, so the next Store can replace it.
        QFile::remove(path);
        return std::nullopt;
    }
    // A use: the entry moves to the back of the line for eviction.
    ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0);
    return QString::fromUtf8(payload);
}

void TextCache::Store(const BookIdentity& book, const QString& converterVersion,
                      const QString& text) {
    if (!problem_.isEmpty()) {
        return;
    }
    const QByteArray payload = text.toUtf8();
    // Only the UTF-8 text is measured against the limit; the header is not counted.
    if (payload.size() > limitBytes_) {
        return;
    }
    const QString path = EntryPath(book, converterVersion);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return;
    }
    file.write(kEntryFormat);
    file.write(Hex(EntryKey(book, converterVersion).toUtf8(), QCryptographicHash::Sha256) + '\n');
    file.write(QByteArray::number(payload.size()) + '\n');
    file.write(Hex(payload, QCryptographicHash::Sha1) + '\n');
    file.write(payload);
    if (!file.commit()) {
        return;
    }
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The entry just written is passed as the one to keep, so it survives even when it alone
    // exceeds what is left of the limit.
    Trim(path);
}

void TextCache::Trim(const QString& keep) {
    struct Entry {
        QString path;
        qint64 size;
        QDateTime used;
    };
    std::vector<Entry> entries;
    qint64 total = 0;
    // Other files older than an hour count as abandoned; younger ones may still be writes in
    // progress and are left alone.
    const QDateTime stale = QDateTime::currentDateTimeUtc().addSecs(-3600);
    const QFileInfoList files = QDir(EntryFolder()).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& info : files) {
        if (!info.fileName().endsWith(QStringLiteral(".txt"))) {
            // What a write that never finished left behind.
            if (info.lastModified() < stale) {
                QFile::remove(info.filePath());
            }
            continue;
        }
        entries.push_back({info.filePath(), info.size(), info.lastModified()});
        total += info.size();
    }
    // The oldest modification time comes first, so the least recently used entries are evicted
    // first.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.used < b.used; });
    for (const Entry& e : entries) {
        // For example, with a limit of 100 and entries of 40, 50 and 30 bytes, oldest first,
        // removing the 40 leaves 80 and the loop stops.
        if (total <= limitBytes_) {
            break;
        }
        // A removal that fails does not lower the total, so the loop goes on to the next entry.
        if (e.path != keep && QFile::remove(e.path)) {
            total -= e.size;
        }
    }
}

namespace {

// What identifies the converter without running it: the program itself, and each installed
// converter its launcher may run (the first one found on PATH or in the usual folders).
QString ConverterFingerprint(const QString& program) {
    QString print;
    auto add = [&print](const QString& path) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0) {
            print += path + ' ' + QString::number(st.st_size) + ' ' +
                     QString::number(st.st_mtim.tv_sec) + '.' +
                     QString::number(st.st_mtim.tv_nsec) + '\n';
        }
    };
    // The launcher is written anew at each start: its bytes say what it is, not its time.
    QFile launcher(program);
    // A launcher up to 1 MiB is identified by the hash of its contents. A larger or unreadable one
    // falls back to its size and modification time.
    if (launcher.size() <= 1024 * 1024 && launcher.open(QIODevice::ReadOnly)) {
        print += QString::fromLatin1(Hex(launcher.readAll(), QCryptographicHash::Sha256)) + '\n';
    } else {
        add(program);
    }
    // Every file of the same name found in these folders adds its stat line, so a converter
    // installed or updated anywhere changes the fingerprint.
    QStringList dirs = qEnvironmentVariable("PATH").split(':', Qt::SkipEmptyParts);
    dirs << QStringLiteral("/usr/bin") << QStringLiteral("/usr/local/bin")
         << QStringLiteral("/opt/calibre");
    const QString name = QFileInfo(program).fileName();
    for (const QString& dir : dirs) {
        add(dir + '/' + name);
    }
    return print;
}

}  // namespace

QString ConverterVersion(const QString& program, const QString& cacheFolder) {
    static std::mutex mutex;
    static std::map<QString, QString> known;  // fingerprint -> version
    // The fingerprint is taken before locking. The lock then covers the map, the memo file and
    // running the converter, so concurrent callers wait instead of asking twice.
    const QString print = ConverterFingerprint(program);
    std::lock_guard lock(mutex);
    if (auto it = known.find(print); it != known.end()) {
        return it->second;
    }
    const QString memo = cacheFolder + QStringLiteral("/converter-version");
    const QByteArray printHash = Hex(print.toUtf8(), QCryptographicHash::Sha256);
    {
        QFile file(memo);
        if (file.open(QIODevice::ReadOnly)) {
            const QList<QByteArray> lines = file.readAll().split('\n');
            // The memo holds the SHA-256 of the fingerprint on its first line and the version on
            // its second; a different fingerprint makes it count as absent.
            if (lines.size() >= 2 && lines[0] == printHash && !lines[1].isEmpty()) {
                return known[print] = QString::fromUtf8(lines[1]);
            }
        }
    }
    // Asked only when nothing remembered fits.
    const QString out = cacheFolder + QStringLiteral("/converter-version.out");
    QString version;
    // Only a zero exit code is trusted, and only the first line of standard output is used,
    // trimmed.
    if (RunProcessAndWait(program, {QStringLiteral("--version")}, nullptr, nullptr, {}, out) == 0) {
        QFile file(out);
        if (file.open(QIODevice::ReadOnly)) {
            version = QString::fromUtf8(file.readLine(4096)).trimmed();
        }
    }
    QFile::remove(out);
    // An empty answer is not remembered, so the next call asks the converter again.
    if (version.isEmpty()) {
        return {};
    }
    QSaveFile file(memo);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(printHash + '\n' + version.toUtf8() + '\n');
        file.commit();
    }
    return known[print] = version;
}

QString CachedBookText(TextCache* cache, const QString& converterProgram, const QString& bookPath,
                       const std::function<QString()>& convert,
                       const std::function<bool()>& keepable) {
    const std::optional<BookIdentity> before = IdentifyBook(bookPath);
    QString version;
    // A version is sought only when the cache is usable and the book could be identified;
    // otherwise the empty version sends the call straight to convert().
    if (cache && cache->Problem().isEmpty() && before) {
        version = ConverterVersion(converterProgram, cache->Folder());
    }
    if (version.isEmpty()) {
        return convert();
    }
    if (std::optional<QString> kept = cache->Find(*before, version)) {
        return *kept;
    }
    const QString text = convert();
    // A book rewritten while it was converted may have given a mixture: not kept.
    if (!text.isEmpty() && keepable() && IdentifyBook(bookPath) == before) {
        cache->Store(*before, version, text);
    }
    return text;
}
