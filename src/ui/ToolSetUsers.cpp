#include "ui/ToolSetUsers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>

#include <QFile>

ToolSetUsers::ToolSetUsers(const QString& tempFolder) {
    if (tempFolder.isEmpty()) {
        return;
    }
    const QByteArray path = QFile::encodeName(tempFolder + QStringLiteral("/calibre.lock"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        return;
    }
    while (::flock(fd_, LOCK_SH) != 0 && errno == EINTR) {
    }
}

ToolSetUsers::~ToolSetUsers() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool ToolSetUsers::LastUser() {
    if (fd_ < 0) {
        return true;
    }
    int result;
    do {
        result = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0 || errno != EWOULDBLOCK;
}
