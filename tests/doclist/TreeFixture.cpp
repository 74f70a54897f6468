/*
 * Implements the on-disk fixtures for the folder scan tests. Tree creates files, folders, links
 * and raw-byte names under a temporary folder that is removed with it. PermissionBitsCount lowers,
 * for root, the capabilities that override permission checks and then checks with a mode-0000
 * folder that opening is refused. Unreadable switches a folder's mode, and DescriptorLimit saves
 * RLIMIT_NOFILE and lowers it so that the next descriptor cannot be opened.
 */
#include "TreeFixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

// The whole tree is deleted when the Tree goes.
Tree::Tree() {
    dir_.setAutoRemove(true);
}

QString Tree::File(const QString& relative) const {
    const QString path = Path(relative);
    // Parent folders are made first. A failed open is not reported, and the path is returned
    // regardless; on success the file holds one byte, "x".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write("x");
    }
    return path;
}

QString Tree::Folder(const QString& relative) const {
    const QString path = Path(relative);
    QDir().mkpath(path);
    return path;
}

// The target is written into the link unchanged, so a relative target such as ".." resolves from
// the link's own folder.
void Tree::Link(const QString& relative, const QString& target) const {
    const QString path = Path(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData());
}

void Tree::RawFile(const QByteArray& relative) const {
    // The bytes are appended after the encoded root, so no decoding can change them.
    const QByteArray path = QFile::encodeName(Root()) + "/" + relative;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        ::close(fd);
    }
}

void Tree::RawFolder(const QByteArray& relative) const {
    const QByteArray path = QFile::encodeName(Root()) + "/" + relative;
    ::mkdir(path.constData(), 0755);
}

QStringList Tree::SubFoldersInDiskOrder(const QString& relative) const {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(Path(relative)).constData());
    if (!dir) {
        return names;
    }
    // Names stay in readdir order without sorting. isDir follows links, so a link to a folder is
    // counted as a folder.
    while (const dirent* e = ::readdir(dir)) {
        const QString name = QFile::decodeName(e->d_name);
        if (name != "." && name != ".." && QFileInfo(Path(relative) + "/" + name).isDir()) {
            names << name;
        }
    }
    ::closedir(dir);
    return names;
}

namespace {
// Only the first of the two capability words is changed, which holds both capabilities. Raising
// sets back only what the permitted set still allows.
bool SetEffective(bool raise) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return false;
    }
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (raise) {
        data[0].effective |= bits & data[0].permitted;
    } else {
        data[0].effective &= ~bits;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}
}  // namespace

PermissionBitsCount::PermissionBitsCount() {
    // Only root lowers anything. For any other user lowered_ stays false and the destructor does
    // nothing.
    if (::geteuid() == 0) {
        lowered_ = SetEffective(false);
    }
    // Check with a folder of our own that the bits now hold.
    QTemporaryDir probe;
    const QByteArray inner = QFile::encodeName(probe.path()) + "/probe";
    ::mkdir(inner.constData(), 0000);
    // The check works when opening the mode-0000 folder fails. Its mode is set back to 0700
    // afterwards so the temporary folder can be removed.
    DIR* dir = ::opendir(inner.constData());
    works_ = dir == nullptr;
    if (dir) {
        ::closedir(dir);
    }
    ::chmod(inner.constData(), 0700);
}

PermissionBitsCount::~PermissionBitsCount() {
    if (lowered_) {
        SetEffective(true);
    }
}

Unreadable::Unreadable(QString folder) : folder_(std::move(folder)) {
    ::chmod(QFile::encodeName(folder_).constData(), 0000);
}

Unreadable::~Unreadable() {
    ::chmod(QFile::encodeName(folder_).constData(), 0755);
}

// read_ records whether the original limit could be read. Without it, Tighten returns false and
// Lift does nothing.
DescriptorLimit::DescriptorLimit() : read_(::getrlimit(RLIMIT_NOFILE, &saved_) == 0) {}

bool DescriptorLimit::Tighten() {
    // dup returns the lowest free descriptor number, which is closed again at once. Descriptors
    // must be below the soft limit, so if 0 to 4 are open, dup gives 5 and a limit of 5 makes the
    // next open fail.
    const int next = ::dup(0);
    if (next >= 0) {
        ::close(next);
    }
    rlimit tight = saved_;
    tight.rlim_cur = static_cast<rlim_t>(next);
    return read_ && next >= 0 && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
}

void DescriptorLimit::Lift() const {
    if (read_) {
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
}
