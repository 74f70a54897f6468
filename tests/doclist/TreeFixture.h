#pragma once
// Folder trees on disk for the document list tests, and the means to make permission bits
// count even when the tests run as root.

#include <sys/resource.h>
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class Tree {
public:
    Tree();
    // The tree's root, without a trailing "/".
    QString Root() const { return dir_.path(); }
    QString Path(const QString& relative) const { return Root() + "/" + relative; }
    // Creates an empty file (and its folders); returns its path.
    QString File(const QString& relative) const;
    QString Folder(const QString& relative) const;
    // A symbolic link at relative pointing to target (taken as written).
    void Link(const QString& relative, const QString& target) const;
    // Names given as raw bytes, for names that are not valid UTF-8.
    void RawFile(const QByteArray& relative) const;
    void RawFolder(const QByteArray& relative) const;
    // The sub-folder names of a folder in the order the file system lists them.
    QStringList SubFoldersInDiskOrder(const QString& relative) const;

private:
    QTemporaryDir dir_;
};

// While alive, the calling thread (and threads it starts) obeys permission bits even as
// root: the capabilities that override them are lowered, and raised again at the end.
class PermissionBitsCount {
public:
    PermissionBitsCount();
    ~PermissionBitsCount();
    PermissionBitsCount(const PermissionBitsCount&) = delete;
    PermissionBitsCount& operator=(const PermissionBitsCount&) = delete;
    // False when the bits still do not stop this process (then the test cannot show it).
    bool Works() const { return works_; }

private:
    bool lowered_ = false;
    bool works_ = false;
};

// Makes a folder unreadable for its lifetime.
class Unreadable {
public:
    explicit Unreadable(QString folder);
    ~Unreadable();

private:
    QString folder_;
};

// The process's descriptor limit, lowered on request so that the next open fails, and put
// back by Lift (callable from any thread, more than once) or at the end of the object.
class DescriptorLimit {
public:
    DescriptorLimit();
    ~DescriptorLimit() { Lift(); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

    // Lowers the limit to the number the next opened descriptor would get. Returns false
    // when the limit cannot be read or set.
    bool Tighten();
    void Lift() const;

private:
    rlimit saved_{};
    bool read_ = false;
};
