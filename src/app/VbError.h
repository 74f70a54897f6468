#pragma once
// The one failure type of Vocalyre: a number, a description a person can act on,
// and the source that raised it. Thrown inside a procedure, caught by its error report.

#include <QString>
#include <exception>

class VbError : public std::exception {
public:
    VbError(int number, QString description, QString source = {})
        : number_(number), description_(std::move(description)), source_(std::move(source)) {
        what_ = description_.toUtf8();
    }

    int Number() const { return number_; }
    const QString& Description() const { return description_; }
    const QString& Source() const { return source_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    int number_;
    QString description_;
    QString source_;
    QByteArray what_;
};

// Well-known error numbers, kept from the classic run-time so reports read the same.
namespace ErrorNumber {
inline constexpr int TypeMismatch = 13;
inline constexpr int DiskFull = 61;
inline constexpr int PermissionDenied = 70;
inline constexpr int PathFileAccess = 75;
inline constexpr int PathNotFound = 76;
inline constexpr int FileNotFound = 53;
inline constexpr int InvalidProcedureCall = 5;
}  // namespace ErrorNumber

// Builds the error for a failed system call from its errno value.
VbError ErrorFromErrno(int err, const QString& what, const QString& source = {});
