/*
 * Wraps POSIX and Qt file calls in the path, attribute, read, write and delete routines the window
 * uses. GetAttr builds the attribute word that IsFolder and DeleteFolderTree read. DeleteFileSafe
 * tries a plain unlink and then DeleteFileFSO, which forces removal. DeleteFolderTree walks a tree
 * bottom up through those two. Failures are raised as VbError, mostly from errno, except in the
 * routines that quietly give up.
 */
#include "app/FileRoutines.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <cerrno>

#include "app/AnsiText.h"
#include "app/VbError.h"

namespace {
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}
}  // namespace

int GetAttr(const QString& path) {
    if (path.isEmpty()) {
        return -1;
    }
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link is seen as a link.
    if (::lstat(Native(path).constData(), &st) != 0) {
        return -1;
    }
    int attr = 0;
    struct stat target = st;
    if (S_ISLNK(st.st_mode)) {
        attr |= FileAttr::ReparsePoint;
        // stat follows the link, so a link to a folder also gets Directory.
        if (::stat(Native(path).constData(), &target) != 0) {
            target = st;  // a dangling link is only a link
        }
    }
    if (S_ISDIR(target.st_mode)) {
        attr |= FileAttr::Directory;
    } else if (S_ISREG(target.st_mode)) {
        attr |= FileAttr::Archive;
    }
    // Only the owner's write bit of the target decides ReadOnly.
    if ((target.st_mode & S_IWUSR) == 0) {
        attr |= FileAttr::ReadOnly;
    }
    const QString name = GetFileName(path);
    if (name.startsWith('.') && name != "." && name != "..") {
        attr |= FileAttr::Hidden;
    }
    return attr;
}

bool PathExists(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    struct stat st {};
    // stat follows links, so a dangling link does not count as existing.
    return ::stat(Native(path).constData(), &st) == 0;
}

bool IsFolder(const QString& path) {
    const int attr = GetAttr(path);
    return attr >= 0 && (attr & FileAttr::Directory) != 0;
}

QString GetFileName(const QString& path) {
    const int i = path.lastIndexOf('/');
    // A path ending in "/" gives an empty name.
    return i < 0 ? path : path.mid(i + 1);
}

QString GetFolderName(const QString& path) {
    const int i = path.lastIndexOf('/');
    // The folder keeps its trailing "/": "/x" gives "/", and a bare name gives an empty text.
    return i < 0 ? QString() : path.left(i + 1);
}

QString RemoveExtension(const QString& path) {
    const int i = path.lastIndexOf('.');
    // Requiring i >= 1 keeps a name such as ".profile" whole.
    return i >= 1 ? path.left(i) : path;
}

QString WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith('/')) {
        path.chop(1);
    }
    return path;
}

namespace {
// Every "//" becomes "/", scanning left to right without overlap.
QString CollapsePairs(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        out += text[i];
        // Skipping one character per pair turns "a///b" into "a//b", not "a/b".
        if (text[i] == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            ++i;
        }
    }
    return out;
}
}  // namespace

QString NormalizeBackslashes(const QString& path) {
    // A relative path only has its pairs collapsed.
    if (path.isEmpty() || path[0] != '/') {
        return CollapsePairs(path);
    }
    int i = 1;
    // For "//srv//x" the leading run is skipped and the rest collapsed, giving "/srv/x".
    while (i < path.size() && path[i] == '/') {
        ++i;
    }
    // A Linux absolute path has no network form: the leading run becomes one separator.
    return "/" + CollapsePairs(path.mid(i));
}

QString GetShortPath(const QString& path) {
    // The path comes back unchanged when it exists, else empty.
    return PathExists(path) ? path : QString();
}

QString GetSpecialFolderPath(int folderId) {
    // Only id 0 is answered; every other id gives an empty text.
    if (folderId != 0) {
        return {};
    }
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (folder.isEmpty() || !IsFolder(folder)) {
        folder = QDir::homePath();
        if (folder.isEmpty() || !IsFolder(folder)) {
            return {};
        }
    }
    // The limit leaves room for the NUL inside 512 characters: a 510-character folder plus the NUL
    // is padded with one blank.
    if (folder.size() >= 511) {
        return {};
    }
    QString buffer = folder + QChar(0);
    buffer += QString(512 - buffer.size(), ' ');
    return buffer;
}

QString GetDesktopFolder() {
    const QString buffer = GetSpecialFolderPath(0);
    const int nul = buffer.indexOf(QChar(0));
    // An empty buffer has no NUL (index -1), and index 0 would mean an empty folder name; both
    // raise.
    if (buffer.isEmpty() || nul <= 0) {
        throw VbError(ErrorNumber::PathNotFound, QStringLiteral("Path not found"),
                      QStringLiteral("GetDesktopFolder"));
    }
    QString folder = buffer.left(nul);
    if (!folder.endsWith('/')) {
        folder += '/';
    }
    return folder;
}

QString ReadWholeFile(const QString& path) {
    // A missing file yields an empty text, and an existing empty file yields the text "empty
    // file", not an error.
    if (!PathExists(path)) {
        return {};
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        // EACCES is used when the failed open left errno at zero.
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot open " + path, "ReadWholeFile");
    }
    if (f.size() == 0) {
        return QStringLiteral("empty file");
    }
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError) {
        throw VbError(ErrorNumber::PathFileAccess, "Cannot read " + path, "ReadWholeFile");
    }
    return FromAnsi(bytes);
}

void WriteTextFile(const QString& text, const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot create " + path, "WriteTextFile");
    }
    // The text is written as Latin-1, so characters above U+00FF become "?", followed by CR LF.
    const QByteArray bytes = ToAnsi(text) + "\r\n";
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        // ENOSPC is used when the short write or the failed flush left errno at zero.
        const int err = errno ? errno : ENOSPC;
        f.close();
        throw ErrorFromErrno(err, "Cannot write " + path, "WriteTextFile");
    }
}

void SaveBytesToFile(const QByteArray& bytes, const QString& path) {
    // An existing file is kept as it is; its contents are not compared with bytes.
    if (PathExists(path)) {
        return;
    }
    // Written aside and renamed into place, so a failed write never leaves a short file
    // that a later call would take as complete.
    QSaveFile f(path);
    // Without the fallback, a folder where the side file cannot be created makes open fail instead
    // of writing in place.
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly)) {
        throw ErrorFromErrno(errno ? errno : EACCES, "Cannot create " + path, "SaveBytesToFile");
    }
    if (f.write(bytes) != bytes.size() || !f.commit()) {
        const int err = errno ? errno : ENOSPC;
        // Discards the side file so nothing is left at path.
        f.cancelWriting();
        throw ErrorFromErrno(err, "Cannot write " + path, "SaveBytesToFile");
    }
}

void DeleteFileSafe(const QString& path) {
    if (path.isEmpty()) {
        return;
    }
    // A plain unlink first; on failure the forced deletion is tried and any error it raises is
    // swallowed.
    if (::unlink(Native(path).constData()) == 0) {
        return;
    }
    try {
        DeleteFileFSO(path);
    } catch (...) {
        // a file that cannot go simply stays
    }
}

void DeleteFileFSO(const QString& path) {
    const QByteArray native = Native(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        // lstat, so a link is removed itself and its target is left alone.
        throw ErrorFromErrno(errno, "File not found: " + path, "DeleteFileFSO");
    }
    if (S_ISDIR(st.st_mode)) {
        // A folder is refused with "File not found", as a missing file would be.
        throw VbError(ErrorNumber::FileNotFound, "File not found: " + path, "DeleteFileFSO");
    }
    // Forced: a read-only file goes too, and so does one in a folder the owner made
    // read-only.
    if (!S_ISLNK(st.st_mode)) {
        ::chmod(native.constData(), st.st_mode | S_IWUSR);
    }
    // A bare name is taken as lying in the current folder.
    const QByteArray parent = Native(GetFolderName(path).isEmpty() ? "." : GetFolderName(path));
    struct stat pst {};
    if (::unlink(native.constData()) != 0) {
        // Only when the parent is not owner-writable: write permission is added, the unlink
        // retried and the old mode restored. errno is saved before the restoring chmod can change
        // it.
        if (::stat(parent.constData(), &pst) == 0 && (pst.st_mode & S_IWUSR) == 0) {
            ::chmod(parent.constData(), pst.st_mode | S_IWUSR);
            const int rc = ::unlink(native.constData());
            const int err = errno;
            ::chmod(parent.constData(), pst.st_mode);
            if (rc == 0) {
                return;
            }
            throw ErrorFromErrno(err, "Cannot delete " + path, "DeleteFileFSO");
        }
        throw ErrorFromErrno(errno, "Cannot delete " + path, "DeleteFileFSO");
    }
}

void DeleteFolderTree(const QString& folder) {
    const int attr = GetAttr(folder);
    if (attr < 0 || (attr & FileAttr::Directory) == 0) {
        return;
    }
    // A link to a folder is removed as a link; its target's contents are never touched.
    if (attr & FileAttr::ReparsePoint) {
        // Never follow a link out of the tree being deleted: only the link goes.
        DeleteFileSafe(folder);
        return;
    }
    const QByteArray native = Native(folder);
    struct stat st {};
    // Owner read, write and search are added so the folder can be listed and its entries removed.
    if (::stat(native.constData(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
        ::chmod(native.constData(), st.st_mode | S_IRWXU);
    }
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    // All full paths are gathered before anything is deleted, so deletions do not disturb the
    // listing.
    QStringList entries;
    for (const QString& name : names) {
        entries << folder + "/" + name;
    }
    for (const QString& entry : entries) {
        const int a = GetAttr(entry);
        // Only real subfolders are recursed into; files and links of any kind go through
        // DeleteFileSafe.
        if (a >= 0 && (a & FileAttr::Directory) && !(a & FileAttr::ReparsePoint)) {
            DeleteFolderTree(entry);
        } else {
            DeleteFileSafe(entry);
        }
    }
    // rmdir fails quietly when an entry could not be removed, leaving the folder in place.
    RemoveFolderQuiet(folder);
}

void RemoveFolderQuiet(const QString& folder) {
    ::rmdir(Native(folder).constData());
}

// An exact, case-sensitive comparison over every row.
bool ListContainsText(const QStringList& rows, const QString& text) {
    bool found = false;
    for (const QString& row : rows) {
        if (row == text) {
            found = true;
        }
    }
    return found;
}
