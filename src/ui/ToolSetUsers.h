#pragma once
// Several running copies of Vocalyre share one working folder, and with it the converter
// tool set unpacked into <T>/calibre. Each window that may run the converter holds a shared
// lock on <T>/calibre.lock; a closing window removes the tool set only when it can take the
// lock for itself alone, that is, when no other window still uses it, and then removes the
// lock file too.

#include <QByteArray>
#include <QString>

class ToolSetUsers {
public:
    // Joins the users of the tool set in tempFolder; waits while a closing window removes it.
    explicit ToolSetUsers(const QString& tempFolder);
    ~ToolSetUsers();
    ToolSetUsers(const ToolSetUsers&) = delete;
    ToolSetUsers& operator=(const ToolSetUsers&) = delete;

    // Asked once, as the window closes. True when no other window uses the tool set, which
    // is then this one's to remove until this object is destroyed. Also true when the lock
    // cannot be had at all (no working folder), as there is then nobody to share with.
    bool LastUser();

private:
    QByteArray path_;
    int fd_ = -1;
    bool last_ = false;
};
