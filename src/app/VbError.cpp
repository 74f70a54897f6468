#include "app/VbError.h"

#include <cerrno>
#include <cstring>

VbError ErrorFromErrno(int err, const QString& what, const QString& source) {
    QString reason = QString::fromLocal8Bit(std::strerror(err));
    QString text = what.isEmpty() ? reason : what + ": " + reason;
    switch (err) {
        case EACCES:
        case EPERM:
        case EROFS:
            return VbError(ErrorNumber::PermissionDenied, text, source);
        case ENOENT:
        case ENOTDIR:
            return VbError(ErrorNumber::PathNotFound, text, source);
        case ENOSPC:
        case EDQUOT:
            return VbError(ErrorNumber::DiskFull, text, source);
        default:
            return VbError(ErrorNumber::PathFileAccess, text, source);
    }
}
