#include "cli/RunFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/FileRoutines.h"

namespace {
// A folder is made under a name no run looks for, locked, and only then given its real
// name: a run cleaning up can never take a folder that is still being set up.
constexpr const char* kNewPrefix = ".cli-new-";

int OpenFolder(const QString& path) {
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}
}  // namespace

RunFolder::RunFolder(const QString& workingFolder) {
    RemoveAbandoned(workingFolder);
    QByteArray name = QFile::encodeName(workingFolder + "/" + kNewPrefix + "XXXXXX");
    if (::mkdtemp(name.data()) == nullptr) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    const QString made = QFile::decodeName(name);
    lock_ = OpenFolder(made);
    if (lock_ < 0 || ::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        DeleteFolderTree(made);
        return;
    }
    const QString final =
        workingFolder + "/" + kPrefix + made.mid(made.lastIndexOf('/') + 1 + strlen(kNewPrefix));
    if (::rename(name.constData(), QFile::encodeName(final).constData()) != 0) {
        problem_ = QString::fromLocal8Bit(std::strerror(errno));
        DeleteFolderTree(made);
        return;
    }
    path_ = final;
}

RunFolder::~RunFolder() {
    if (!path_.isEmpty()) {
        DeleteFolderTree(path_);
    }
    if (lock_ >= 0) {
        ::close(lock_);
    }
}

void RunFolder::RemoveAbandoned(const QString& workingFolder) {
    const QStringList names =
        QDir(workingFolder)
            .entryList({QString::fromLatin1(kPrefix) + "*"}, QDir::Dirs | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString path = workingFolder + "/" + name;
        const int fd = OpenFolder(path);
        if (fd < 0) {
            continue;
        }
        // Only a folder whose run has ended can be locked; it is removed while locked.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            DeleteFolderTree(path);
        }
        ::close(fd);
    }
}
