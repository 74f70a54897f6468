#include "app/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <cerrno>

#include "app/VbError.h"

RegularFile::RegularFile(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    if (::stat(name.constData(), &st) != 0) {
        error_ = ErrnoText(errno);
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        error_ = QString::fromLatin1(kNotARegularFile);
        return;
    }
    int fd = -1;
    while ((fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 &&
           errno == EINTR) {
    }
    if (fd < 0) {
        const int err = errno;
        // A socket swapped in cannot be opened at all (ENXIO): say what it is.
        struct stat now {};
        error_ = ::stat(name.constData(), &now) == 0 && !S_ISREG(now.st_mode)
                     ? QString::fromLatin1(kNotARegularFile)
                     : ErrnoText(err);
        return;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = QString::fromLatin1(kNotARegularFile);
        ::close(fd);
        return;
    }
    // Reads of a regular file never wait anyway; the flag only guarded the open.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    fd_ = fd;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int RegularFile::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

QString RegularFileProblem(const QString& path) {
    const RegularFile file(path);
    return file.Error();
}
