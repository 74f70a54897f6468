#pragma once
// The standard error report: a box with the warning icon, the title "Application Error",
// the failure's description, where it happened and at which line. After the box, the
// procedure goes on with its next step.

#include <QString>
#include <functional>
#include <vector>

#include "app/VbError.h"

class Prompts;

// Where work off the window's thread sends a failed step: the procedure's module and name,
// the step's line and the failure. The window shows it as the standard report.
using ErrorSink = std::function<void(const QString& module, const QString& procedure, int line,
                                     const VbError& error)>;

// A failed step kept to be reported later, on the window's thread.
struct StepFailure {
    QString module;
    QString procedure;
    int line;
    VbError error;
};

// A sink that keeps every failure it is handed in failures.
ErrorSink CollectInto(std::vector<StepFailure>& failures);

// A sink that shows every failure as the standard report through prompts, which must
// outlive it.
ErrorSink ReportThrough(Prompts& prompts);

// Runs body and hands any failure to onError as a VbError (other exceptions become one).
// Returns true when body ran to its end.
bool RunCatching(const std::function<void()>& body,
                 const std::function<void(const VbError&)>& onError);

// RunCatching for one numbered step of a procedure that reports through a sink.
bool SinkStep(const ErrorSink& sink, const QString& module, const QString& procedure, int line,
              const std::function<void()>& body);

inline constexpr const char kDefaultLocationPrefix[] = "Vocalyre2021/08/31";

QString ErrorReportText(const QString& description, const QString& prefix, const QString& module,
                        const QString& procedure, int line);

// Runs the numbered steps of one procedure, each under the report.
class ErrorGuard {
public:
    ErrorGuard(Prompts& prompts, QString module, QString procedure,
               QString prefix = QString::fromLatin1(kDefaultLocationPrefix));
    // A guard whose failures go to sink instead of a box: for work that must never wait
    // for a click (a book of an export).
    ErrorGuard(ErrorSink sink, QString module, QString procedure);

    // Runs one step; a failure is reported with this line number and swallowed.
    // Returns true when the step ran to its end.
    bool Step(int line, const std::function<void()>& step);

    // Shows the report for a failure caught elsewhere in the procedure.
    void Report(const VbError& error, int line);

    bool HadError() const { return hadError_; }

private:
    Prompts* prompts_ = nullptr;
    ErrorSink sink_;
    QString module_;
    QString procedure_;
    QString prefix_;
    bool hadError_ = false;
};
