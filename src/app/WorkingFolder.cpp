/*
 * Finds the per-user working folder under the temporary directory and proves at start-up that a
 * file there can be written and read back. It also gives each export a subfolder with a lock of
 * its own. An ExportWorkFolder holds an flock on its lock file for its whole life, so
 * RemoveDeadExportFolders treats any folder whose lock it can take as abandoned. TestTempFolder
 * runs that cleanup only after its write test has passed.
 */
#include "app/WorkingFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>

#include "app/AppContext.h"
#include "app/FileRoutines.h"
#include "app/VbError.h"

QString ResolveTempFolder(QString* problem) {
    QString base = qEnvironmentVariable("TEMP");
    if (base.isEmpty()) {
        base = qEnvironmentVariable("TMPDIR");
    }
    if (base.isEmpty()) {
        base = QStringLiteral("/tmp");
    }
    // Trailing slashes are dropped, but a lone "/" stays, so "/tmp//" becomes "/tmp" and a root
    // base puts the per-user folder directly under "/".
    while (base.size() > 1 && base.endsWith('/')) {
        base.chop(1);
    }
    const QString folder =
        (base == "/" ? QString() : base) + "/vocalyre-" + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    // A folder that already exists is accepted here; its kind and owner are then checked with
    // lstat, which does not follow a link.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        if (problem) {
            *problem = QStringLiteral("cannot be created");
        }
        return folder;
    }
    struct stat st {};
    QString why;
    if (::lstat(native.constData(), &st) != 0) {
        why = QStringLiteral("cannot be read");
    } else if (S_ISLNK(st.st_mode)) {
        why = QStringLiteral("is a symbolic link");
    } else if (!S_ISDIR(st.st_mode)) {
        why = QStringLiteral("is not a folder");
    } else if (st.st_uid != ::getuid()) {
        why = QStringLiteral("belongs to another user");
    } else if ((st.st_mode & 0077) != 0) {
        ::chmod(native.constData(), 0700);
    }
    // A folder that is merely open to group or others is narrowed to 0700 and reported as fine;
    // the empty why also clears any earlier problem text.
    if (problem) {
        *problem = why;
    }
    return folder;
}

QString TempFolderWarningText(const QString& tempFolder) {
    const QString p = QStringLiteral("\r\n");
    return "Software cannot access your TEMP folder." + p + p +
           "It needs to access the TEMP folder to work correctly." + p + p +
           "Please delete files in your" + p + p + tempFolder + p + p + "folder" + p + p +
           "Please email " + VOCALYRE_SUPPORT_EMAIL + " if you have any questions.";
}

bool TestTempFolder(AppContext& ctx) {
    bool result = false;
    const QString path = NormalizeBackslashes(ctx.TempFolder() + "/TempTest.txt");
    const QString text = QStringLiteral("Brindlewick Temp Folder Test file");
    // A problem found by ResolveTempFolder fails the test even when the round trip works.
    bool pending = !ctx.TempFolderProblem().isEmpty();
    QString echo;
    // A leftover file is removed first so that it cannot pass as this run's echo.
    DeleteFileSafe(path);
    try {
        WriteTextFile(text, path);
    } catch (...) {
        pending = true;
    }
    try {
        if (PathExists(path)) {
            echo = ReadWholeFile(path);
            // Line ends are stripped so that any the writer added do not spoil the comparison.
            echo.replace("\r\n", "");
            echo.remove('\r');
            echo.remove('\n');
            echo = echo.trimmed();
        }
    } catch (...) {
        pending = true;
    }
    DeleteFileSafe(path);
    if (!pending && !text.isEmpty() && !echo.isEmpty() && echo == text) {
        result = true;
        // What an export that was killed left behind goes now, not at its next export.
        RemoveDeadExportFolders(ctx.TempFolder());
        RemoveDeadExportFolders(ctx.TempFolder(), kRunFolderPrefix);
    }
    if (!result) {
        ctx.MsgBox(TempFolderWarningText(ctx.TempFolder()));
    }
    return result;
}

namespace {

// A folder made moments ago may not hold its lock yet.
constexpr qint64 kLockGraceSeconds = 120;

}  // namespace

ExportWorkFolder::ExportWorkFolder(const QString& tempFolder, const char* prefix) {
    QByteArray pattern = QFile::encodeName(tempFolder + "/" + prefix + "XXXXXX");
    // mkdtemp replaces XXXXXX with a unique name and creates the folder with mode 0700, so two
    // exports never get the same folder.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw ErrorFromErrno(errno, "Cannot create a folder in " + tempFolder);
    }
    path_ = QFile::decodeName(pattern);
    const QByteArray lock = QFile::encodeName(path_ + "/lock");
    // O_EXCL and O_NOFOLLOW require a new file, never a planted link; LOCK_NB makes a held lock
    // fail at once instead of waiting.
    lockFd_ = ::open(lock.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        // errno is saved first because close and the folder removal can change it.
        const int err = errno;
        if (lockFd_ >= 0) {
            ::close(lockFd_);
        }
        QDir(path_).removeRecursively();
        throw ErrorFromErrno(err, "Cannot lock " + path_);
    }
    // For a person looking: which process works here.
    const QByteArray pid = QByteArray::number(::getpid()) + "\n";
    [[maybe_unused]] const ssize_t written = ::write(lockFd_, pid.constData(), pid.size());
}

ExportWorkFolder::~ExportWorkFolder() {
    // Removed while still locked, so no start takes it for a dead export's half-removed
    // folder; a link inside is removed, never followed.
    QDir(path_).removeRecursively();
    ::close(lockFd_);
}

// Entries are checked again with lstat and must belong to this user; only folders matching the
// prefix are listed.
int RemoveDeadExportFolders(const QString& tempFolder, const char* prefix) {
    int removed = 0;
    const QStringList names =
        QDir(tempFolder)
            .entryList({QString::fromLatin1(prefix) + "*"},
                       QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString folder = tempFolder + "/" + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::getuid()) {
            continue;
        }
        const int fd = ::open(QFile::encodeName(folder + "/lock").constData(),
                              O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        // A folder with no lock file is removed only when open reported ENOENT and the folder is
        // past the grace period, because the constructor creates the folder before its lock; any
        // other open error leaves the folder alone.
        if (fd < 0) {
            const qint64 age = QDateTime::currentSecsSinceEpoch() - st.st_mtime;
            if (errno != ENOENT || age < kLockGraceSeconds) {
                continue;
            }
        } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);  // a live export holds it
            continue;
        }
        // The lock taken above is held during the removal and released by the close below.
        if (QDir(folder).removeRecursively()) {
            ++removed;
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return removed;
}
