#pragma once
// The one failure type of Vocalyre: a number, a description a person can act on,
// and the source that raised it. Thrown inside a procedure, caught by its error report.

#include <QString>
#include <exception>

class VbError : public std::exception {
public:
    VbError(int number, QString description, QString source = {}, QString systemReason = {})
        : number_(number),
          description_(std::move(description)),
          source_(std::move(source)),
          systemReason_(std::move(systemReason)) {
        what_ = description_.toUtf8();
    }

    int Number() const { return number_; }
    const QString& Description() const { return description_; }
    const QString& Source() const { return source_; }
    // The system's own words for the failure ("No space left on device"), when a system
    // call failed; else the description. Short enough for one line per failed book.
    const QString& Reason() const { return systemReason_.isEmpty() ? description_ : systemReason_; }
    const char* what() const noexcept override { return what_.constData(); }

private:
    int number_;
    QString description_;
    QString source_;
    QString systemReason_;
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

// Builds the error for a failed system call from its errno value; the description is
// "what: reason" and Reason() the system's words alone. An errno of 0 (a call that failed
// without saying why) counts as an input/output error, never as "Success".
VbError ErrorFromErrno(int err, const QString& what, const QString& source = {});

// The system's words for an errno value ("Permission denied").
QString ErrnoText(int err);
