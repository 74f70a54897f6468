/*
 * Makes the target file out of parts without ever leaving a half-written target. A new file is
 * made with a random name in the target's folder, the existing parts are copied into it behind an
 * optional header and flushed to the disk, and then it is renamed over the target.
 * JoinMp3PartsBeside owns the output descriptor through a scope guard: on any throw the descriptor
 * is closed and the made file deleted. ReplaceTarget must come last, because it is the only step
 * that touches the target.
 */
#include "audiobook/Mp3Join.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <cerrno>
#include <vector>

#include "app/FileRoutines.h"
#include "app/VbError.h"

QStringList Mp3PartNames(const QString& tempFolder, int parts) {
    QStringList names;
    for (int j = 1; j <= parts; ++j) {
        names << tempFolder + QStringLiteral("/output%1.mp3").arg(j, 3, 10, QChar('0'));
    }
    return names;
}

QString CreateFileBeside(const QString& target) {
    const QString folder = GetFolderName(target);
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Six characters drawn from 36 give about 2.2 billion names. Only a name that already exists
    // (EEXIST) is retried, up to 100 times; any other error is raised at once with its errno.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QString random;
        for (int i = 0; i < 6; ++i) {
            random += QChar(kLetters[QRandomGenerator::global()->bounded(36)]);
        }
        const QString candidate = folder + ".vocalyre-" + random + ".part";
        const QByteArray native = QFile::encodeName(candidate);
        // O_CREAT with O_EXCL fails when anything, a symbolic link included, already has the name,
        // so the file returned was always created by this call. The umask still applies to 0666.
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            throw ErrorFromErrno(errno, "Cannot create a file beside " + target);
        }
        // When the target is an existing regular file, its permission bits are copied onto the new
        // file, so that the rename keeps the target's mode.
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd, st.st_mode & 07777);
        }
        ::close(fd);
        // The file is handed back empty and closed; callers reopen it by name.
        return candidate;
    }
    throw VbError(ErrorNumber::PathFileAccess, "Cannot create a file beside " + target);
}

void ReplaceTarget(const QString& made, const QString& target) {
    if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(target).constData()) != 0) {
        // errno is saved first because DeleteFileSafe may change it before the error is built.
        const int err = errno;
        DeleteFileSafe(made);
        throw ErrorFromErrno(err, "Cannot write " + target);
    }
}

namespace {

// Writes all of data, keeping the errno of a failed write.
int WriteAll(int fd, const char* data, size_t size) {
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped. EINTR is
    // retried, and a write of zero bytes counts as ENOSPC so that the loop cannot spin. It returns
    // 0 on success, else the errno.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return ENOSPC;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace

QString JoinMp3PartsBeside(const QStringList& parts, const QString& target,
                           const QByteArray& head) {
    const QString made = CreateFileBeside(target);
    const QByteArray native = QFile::encodeName(made);
    // O_NOFOLLOW makes this fail rather than follow a link if the freshly made name has been
    // swapped for one since it was created.
    const int out = ::open(native.constData(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
    if (out < 0) {
        const int err = errno;
        DeleteFileSafe(made);
        throw ErrorFromErrno(err, "Cannot write " + target);
    }
    // kept turns true only once the descriptor has been closed on the success path; until then the
    // guard closes it and deletes the made file on every throw.
    bool kept = false;
    const auto cleanup = qScopeGuard([&] {
        if (!kept) {
            ::close(out);
            DeleteFileSafe(made);
        }
    });
    if (const int err = WriteAll(out, head.constData(), static_cast<size_t>(head.size()))) {
        throw ErrorFromErrno(err, "Cannot write " + target);
    }
    // One 1 MiB buffer is reused for every part.
    std::vector<char> block(1 << 20);
    for (const QString& part : parts) {
        const int in = ::open(QFile::encodeName(part).constData(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            if (errno == ENOENT) {
                continue;  // a part the encoder never wrote is left out
            }
            throw ErrorFromErrno(errno, "Cannot read " + part);
        }
        // Each part's descriptor is closed when its iteration ends, and also when a read or write
        // throws.
        const auto closeIn = qScopeGuard([in] { ::close(in); });
        for (;;) {
            const ssize_t n = ::read(in, block.data(), block.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw ErrorFromErrno(errno, "Cannot read " + part);
            }
            if (n == 0) {
                break;
            }
            if (const int err = WriteAll(out, block.data(), static_cast<size_t>(n))) {
                throw ErrorFromErrno(err, "Cannot write " + target);
            }
        }
    }
    // On the disk before it may replace the target: a crash never leaves an empty MP3.
    if (::fsync(out) != 0 && errno != EINVAL) {
        throw ErrorFromErrno(errno, "Cannot write " + target);
    }
    // errno is read at once, before anything else can change it.
    const int closed = ::close(out);
    const int closeErr = errno;
    // This is set before close's result is checked, so that the guard never closes the descriptor
    // a second time.
    kept = true;
    // An EINTR from close is let pass, since the data were already synced to the disk; any other
    // failure removes the made file here, because the guard no longer does.
    if (closed != 0 && closeErr != EINTR) {
        DeleteFileSafe(made);
        throw ErrorFromErrno(closeErr, "Cannot write " + target);
    }
    return made;
}

// ReplaceTarget runs only if the join returned, so a failed join leaves the old target as it was.
void JoinMp3Parts(const QStringList& parts, const QString& target, const QByteArray& head) {
    ReplaceTarget(JoinMp3PartsBeside(parts, target, head), target);
}
