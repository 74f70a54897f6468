/*
 * Turns errno values into the system's text and into VbError objects whose number sorts the
 * failure into permission, missing path, full disk or general file access.
 */
#include "app/VbError.h"

#include <cerrno>
#include <cstring>

QString ErrnoText(int err) {
    char buffer[256] = {};
    // The GNU form returns the text, which may or may not live in the buffer.
    const char* text = ::strerror_r(err, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text);
}

VbError ErrorFromErrno(int err, const QString& what, const QString& source) {
    if (err == 0) {
        err = EIO;
    }
    const QString reason = ErrnoText(err);
    const QString text = what.isEmpty() ? reason : what + ": " + reason;
    // Example: ENOSPC with what "Cannot write /b.m4b" gives number 61 and the description "Cannot
    // write /b.m4b: No space left on device".
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return VbError(ErrorNumber::PermissionDenied, text, source, reason);
        case ENOENT:
        case ENOTDIR:
            return VbError(ErrorNumber::PathNotFound, text, source, reason);
        case ENOSPC:
        case EDQUOT:
            return VbError(ErrorNumber::DiskFull, text, source, reason);
        default:
            return VbError(ErrorNumber::PathFileAccess, text, source, reason);
    }
}
