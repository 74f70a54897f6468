#pragma once
// Paths that look like books but are not regular files: a FIFO (a reader waits for a
// writer for ever), a link to /dev/zero (endless bytes), a socket and a folder.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <cstring>

class HostilePaths {
public:
    // Made in folder, named fifo.epub, zero.epub, socket.epub and folder.epub.
    explicit HostilePaths(const QString& folder) {
        QDir().mkpath(folder);
        const QString fifo = folder + "/fifo.epub";
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0) {
            paths_ << fifo;
        }
        const QString zero = folder + "/zero.epub";
        if (QFile::link(QStringLiteral("/dev/zero"), zero)) {
            paths_ << zero;
        }
        const QString socket = folder + "/socket.epub";
        socket_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(socket);
        if (socket_ >= 0 && static_cast<size_t>(name.size()) < sizeof address.sun_path) {
            std::memcpy(address.sun_path, name.constData(), static_cast<size_t>(name.size()));
            if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                paths_ << socket;
            }
        }
        const QString dir = folder + "/folder.epub";
        if (QDir().mkpath(dir)) {
            paths_ << dir;
        }
    }
    ~HostilePaths() {
        if (socket_ >= 0) {
            ::close(socket_);
        }
    }
    HostilePaths(const HostilePaths&) = delete;
    HostilePaths& operator=(const HostilePaths&) = delete;

    // All four when they could be made.
    const QStringList& Paths() const { return paths_; }

private:
    QStringList paths_;
    int socket_ = -1;
};
