#pragma once
// Books are regular files. A device, a FIFO, a socket or a folder named like a book would
// hang a reader (a FIFO with no writer) or feed it without end (/dev/zero), so such a
// path is refused before anything reads it, with its reason.

#include <QString>

// The reason given for a path that is not a regular file after following links.
inline constexpr const char kNotARegularFile[] = "not a regular file";

// A book opened for reading: the path is looked at first (nothing is opened unless it is
// a regular file), then opened without blocking (O_NONBLOCK, so a FIFO or a device swapped
// in after the look cannot hold the open up) and checked again on the open descriptor, so
// a swap between the look and the open cannot trick it either.
class RegularFile {
public:
    explicit RegularFile(const QString& path);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    bool Ok() const { return fd_ >= 0; }
    // Why the file cannot be read: "not a regular file", or the system's words.
    const QString& Error() const { return error_; }
    int Fd() const { return fd_; }
    // Hands the descriptor over (closed on exec); the caller closes it.
    int Release();

private:
    int fd_ = -1;
    QString error_;
};

// Empty when path is a regular file that can be opened for reading, else why not.
QString RegularFileProblem(const QString& path);
