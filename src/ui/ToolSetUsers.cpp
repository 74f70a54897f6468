#include "ui/ToolSetUsers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <QFile>
#include <utility>

namespace {

int FlockRetrying(int fd, int operation) {
    int result;
    do {
        result = ::flock(fd, operation);
    } while (result != 0 && errno == EINTR);
    return result;
}

}  // namespace

ToolSetUsers::ToolSetUsers(const QString& tempFolder) {
    if (tempFolder.isEmpty()) {
        return;
    }
    path_ = QFile::encodeName(tempFolder + QStringLiteral("/calibre.lock"));
    // The last user removes the lock file; one who waited for the lock meanwhile holds it on
    // a file no longer there and starts again on the file the path now names.
    for (;;) {
        fd_ = ::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            return;
        }
        if (FlockRetrying(fd_, LOCK_SH) != 0) {
            ::close(std::exchange(fd_, -1));
            return;
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd_, &held) == 0 && ::stat(path_.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return;
        }
        ::close(std::exchange(fd_, -1));
    }
}

ToolSetUsers::~ToolSetUsers() {
    if (fd_ < 0) {
        return;
    }
    if (last_) {
        // Nobody else holds the lock, so nobody is left to need the file.
        ::unlink(path_.constData());
    }
    ::close(fd_);
}

bool ToolSetUsers::LastUser() {
    if (fd_ < 0) {
        return true;
    }
    if (FlockRetrying(fd_, LOCK_EX | LOCK_NB) == 0) {
        last_ = true;
        return true;
    }
    return errno != EWOULDBLOCK;
}
