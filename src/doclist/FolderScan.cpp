#include "doclist/FolderScan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "app/FileRoutines.h"

namespace {

// The classic limit on path and name length; longer folders are not searched.
constexpr int kMaxPath = 260;

// Line numbers of GetSubDirectories2016's report.
constexpr int kLineLookup = 106;

bool Cancelled(const ScanHooks& hooks) {
    return hooks.cancelled && hooks.cancelled();
}

// Owns one open descriptor or directory stream.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

class Dir {
public:
    explicit Dir(DIR* dir) : dir_(dir) {}
    ~Dir() {
        if (dir_) {
            ::closedir(dir_);
        }
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

bool IsPermissionOrMissing(int err) {
    return err == EACCES || err == EPERM || err == ENOENT || err == ENOTDIR;
}

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Whether a directory entry is a folder, following a link to its target as the classic
// sub-folder list does.
bool EntryIsFolder(int dirFd, const dirent* entry) {
    if (entry->d_type == DT_DIR) {
        return true;
    }
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat st {};
    return ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode);
}

struct DevIno {
    dev_t dev;
    ino_t ino;
    bool operator==(const DevIno& o) const { return dev == o.dev && ino == o.ino; }
};

struct DevInoHash {
    size_t operator()(const DevIno& d) const {
        return std::hash<quint64>()(static_cast<quint64>(d.ino) * 1000003u ^
                                    static_cast<quint64>(d.dev));
    }
};

// Walks a folder list level by level. The recursion of the classic procedure appends each
// deeper level after the one above it, so a breadth-first walk yields the same order, and
// every entry's fate is known as soon as it has been looked at.
class Walker {
public:
    explicit Walker(const ScanHooks& hooks) : hooks_(hooks) {
        struct stat st {};
        if (::stat("/", &st) == 0) {
            root_ = {st.st_dev, st.st_ino};
        }
    }

    enum class Mode {
        Initial,  // an entry of the caller's list: stays unless its sub-folders fail
        Inner,    // a sub-folder found here: tested, then searched
        Last,     // a sub-folder of the last level searched: tested only
    };

    // Looks at one entry; appends its accepted sub-folders to found. Returns whether the
    // entry belongs to the final list.
    bool Process(const QString& v, Mode mode, QStringList& found) {
        const int attr = GetAttr(WithoutTrailingSlash(v));
        const bool isFolder = attr >= 0 && (attr & FileAttr::Directory) != 0;
        if (!isFolder) {
            return mode == Mode::Initial;
        }
        if (mode == Mode::Last) {
            // Only the closing test: is it still a folder the scan may enter?
            return PassesDescendTest(IsRootPath(v), attr);
        }
        if (v.size() >= kMaxPath) {
            return mode == Mode::Initial || PassesDescendTest(IsRootPath(v), attr);
        }

        // Look the folder up. The descriptor also reads its sub-folders below.
        Fd fd(::open(QFile::encodeName(v).constData(),
                     O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
        if (fd.get() < 0) {
            const int err = errno;
            if (IsPermissionOrMissing(err)) {
                return false;  // as for a sub-folder list that cannot be read
            }
            Report(ErrorFromErrno(err, "Cannot open folder " + v), kLineLookup);
            return mode == Mode::Initial;
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) {
            Report(ErrorFromErrno(errno, "Cannot read folder " + v), kLineLookup);
            return mode == Mode::Initial;
        }
        const DevIno id{st.st_dev, st.st_ino};
        if (!visited_.insert(id).second) {
            // Reached again through a link: searching it twice would never end in a cycle
            // and would list its files twice.
            return false;
        }
        const bool isRoot = id == root_;
        if (!PassesDescendTest(isRoot, attr)) {
            return mode == Mode::Initial;
        }

        const int listFd = fd.release();
        Dir dir(::fdopendir(listFd));
        if (!dir.get()) {
            const int err = errno;
            ::close(listFd);
            return !IsPermissionOrMissing(err);
        }
        const int dirFd = ::dirfd(dir.get());
        for (;;) {
            if (Cancelled(hooks_)) {
                return false;
            }
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry) {
                // Entries already found stay; a folder that cannot be read is dropped.
                return !IsPermissionOrMissing(errno);
            }
            if (IsDotOrDotDot(entry->d_name) || !EntryIsFolder(dirFd, entry)) {
                continue;
            }
            const QString name = QFile::decodeName(entry->d_name);
            if (name.size() >= kMaxPath || NameHasBadChars(name)) {
                continue;
            }
            found << v + name + "/";
        }
    }

    void Report(const VbError& error, int line) {
        if (hooks_.report) {
            hooks_.report(error, line);
        }
    }

private:
    bool IsRootPath(const QString& v) const {
        struct stat st {};
        return ::stat(QFile::encodeName(v).constData(), &st) == 0 &&
               DevIno{st.st_dev, st.st_ino} == root_;
    }

    const ScanHooks& hooks_;
    DevIno root_{0, 0};
    std::unordered_set<DevIno, DevInoHash> visited_;
};

// The shared walk: calls accepted for every entry of the final list, in order.
void Walk(const QStringList& folders, bool recursive, const ScanHooks& hooks,
          const std::function<void(const QString&)>& accepted) {
    Walker walker(hooks);
    QStringList level = folders;
    Walker::Mode mode = Walker::Mode::Initial;
    while (!level.isEmpty()) {
        QStringList next;
        for (const QString& v : level) {
            if (Cancelled(hooks)) {
                return;
            }
            if (walker.Process(v, mode, next)) {
                accepted(v);
            }
        }
        if (mode == Walker::Mode::Last) {
            break;
        }
        mode = recursive ? Walker::Mode::Inner : Walker::Mode::Last;
        level = std::move(next);
    }
}

}  // namespace

void GetSubDirectories2016(QStringList& folders, bool recursive, const ScanHooks& hooks) {
    QStringList result;
    Walk(folders, recursive, hooks, [&](const QString& entry) {
        result << entry;
        if (hooks.accepted) {
            hooks.accepted(entry);
        }
    });
    folders = std::move(result);
}

bool NameHasBadChars(const QString& name) {
    for (const QChar c : name) {
        const ushort code = c.unicode() > 0xFF ? ushort('?') : c.unicode();
        if (code < 32 || (code >= 127 && code <= 159) || code == '?') {
            return true;
        }
    }
    return false;
}

bool IsExistingFile(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    // O_PATH looks at the file without asking to read or write it.
    Fd fd(::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    struct stat st {};
    return ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PassesDescendTest(bool isRoot, int attr) {
    return isRoot || (attr != 22 && attr != 1046);
}

namespace {
bool WildMatch(QStringView name, QStringView pattern) {
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' ||
             (pattern[p] != '*' && pattern[p].toCaseFolded() == name[n].toCaseFolded()))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') {
        ++p;
    }
    return p == pattern.size();
}
}  // namespace

bool MatchesPattern(const QString& name, const QString& pattern) {
    if (WildMatch(name, pattern)) {
        return true;
    }
    return pattern.endsWith(QStringLiteral(".*")) && !name.contains('.') &&
           WildMatch(name, QStringView(pattern).chopped(2));
}

namespace {
// For the common "*.epub" form: the ASCII literal after the leading "*". Names whose raw
// bytes end in other ASCII can be refused without decoding them; anything else goes
// through the full match.
QByteArray AsciiSuffix(const QString& pattern) {
    if (pattern.size() < 2 || pattern[0] != '*' || pattern.endsWith(QStringLiteral(".*"))) {
        return {};
    }
    const QString literal = pattern.mid(1);
    for (const QChar c : literal) {
        if (c.unicode() >= 0x80 || c == '*' || c == '?') {
            return {};
        }
    }
    return literal.toLatin1().toLower();
}

bool CannotMatchSuffix(const char* name, const QByteArray& suffix) {
    const size_t length = std::strlen(name);
    const auto wanted = static_cast<size_t>(suffix.size());
    if (length < wanted) {
        return true;
    }
    const char* tail = name + (length - wanted);
    for (size_t i = 0; i < wanted; ++i) {
        const auto c = static_cast<unsigned char>(tail[i]);
        if (c >= 0x80) {
            return false;  // not plain ASCII: let the full match decide
        }
    }
    for (size_t i = 0; i < wanted; ++i) {
        const auto c = static_cast<unsigned char>(tail[i]);
        const char lower = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower != suffix[static_cast<qsizetype>(i)]) {
            return true;
        }
    }
    return false;
}
}  // namespace

FileNameArray ListFilesInFolder(const QString& folder, const QString& pattern) {
    QString base = folder;
    if (!base.endsWith('/')) {
        base += '/';
    }
    QStringList names;
    Dir dir(::opendir(QFile::encodeName(base).constData()));
    if (!dir.get()) {
        return {};
    }
    const QByteArray suffix = AsciiSuffix(pattern);
    while (const dirent* entry = ::readdir(dir.get())) {
        if (IsDotOrDotDot(entry->d_name) || entry->d_type == DT_DIR) {
            continue;
        }
        if (!suffix.isEmpty() && CannotMatchSuffix(entry->d_name, suffix)) {
            continue;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!MatchesPattern(name, pattern) || !IsExistingFile(base + name)) {
            continue;
        }
        names << name;
    }
    return FileNameArray(std::move(names));
}

void AddFolderFiles(const QString& folder, const QString& pattern, const ScanHooks& hooks,
                    const std::function<void(const QString& path)>& add) {
    const QStringList folders{folder + "/"};
    Walk(folders, true, hooks, [&](const QString& entry) {
        if (hooks.accepted) {
            hooks.accepted(entry);
        }
        const QString e = entry.chopped(1);
        const FileNameArray names = ListFilesInFolder(e, pattern);
        for (int i = 1; i <= names.UBound(); ++i) {
            const QString name = names[i];
            if (name.startsWith('~')) {
                continue;
            }
            // The listing holds existing files only, and only a name with a leading dot
            // can be hidden: most files need no further look at the disk.
            const QString path = e + "/" + name;
            if (name.startsWith('.') && GetAttr(path) == (FileAttr::Hidden | FileAttr::Archive)) {
                continue;
            }
            add(NormalizeBackslashes(path));
        }
    });
}
