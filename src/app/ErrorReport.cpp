/*
 * Builds the text of the standard error report and routes failed steps. RunCatching turns a thrown
 * failure into a VbError for its handler; ErrorGuard and SinkStep use it, the guard then sending
 * the failure to its sink or to a warning box. CollectInto and ReportThrough make the two kinds of
 * sink.
 */
#include "app/ErrorReport.h"

#include "app/Prompts.h"

QString ErrorReportText(const QString& description, const QString& prefix, const QString& module,
                        const QString& procedure, int line) {
    // The description and the location are separated by CR LF, and the location and the support
    // line by two CRs.
    return description + "\r\n" + "in " + prefix + "." + module + "." + procedure + " " +
           "at line " + QString::number(line) + "\r\r" +
           "Please email screenshot of this message to " + VOCALYRE_SUPPORT_EMAIL;
}

ErrorGuard::ErrorGuard(Prompts& prompts, QString module, QString procedure, QString prefix)
    : prompts_(&prompts),
      module_(std::move(module)),
      procedure_(std::move(procedure)),
      prefix_(std::move(prefix)) {}

// This guard leaves prompts_ null, so its failures can reach only the sink.
ErrorGuard::ErrorGuard(ErrorSink sink, QString module, QString procedure)
    : sink_(std::move(sink)),
      module_(std::move(module)),
      procedure_(std::move(procedure)),
      prefix_(QString::fromLatin1(kDefaultLocationPrefix)) {}

bool RunCatching(const std::function<void()>& body,
                 const std::function<void(const VbError&)>& onError) {
    try {
        body();
        return true;
    } catch (const VbError& e) {
        onError(e);
    } catch (const std::exception& e) {
        // Any other std::exception becomes InvalidProcedureCall with its what() text; other thrown
        // types are not caught here.
        onError(VbError(ErrorNumber::InvalidProcedureCall, QString::fromUtf8(e.what())));
    }
    return false;
}

ErrorSink CollectInto(std::vector<StepFailure>& failures) {
    // The vector is captured by reference and must outlive the sink.
    return [&failures](const QString& module, const QString& procedure, int line,
                       const VbError& error) {
        failures.push_back({module, procedure, line, error});
    };
}

ErrorSink ReportThrough(Prompts& prompts) {
    return [&prompts](const QString& module, const QString& procedure, int line,
                      const VbError& error) {
        ErrorGuard(prompts, module, procedure).Report(error, line);
    };
}

bool SinkStep(const ErrorSink& sink, const QString& module, const QString& procedure, int line,
              const std::function<void()>& body) {
    return RunCatching(body, [&](const VbError& e) {
        // With an empty sink the failure is dropped, though the step still returns false.
        if (sink) {
            sink(module, procedure, line, e);
        }
    });
}

bool ErrorGuard::Step(int line, const std::function<void()>& step) {
    return RunCatching(step, [&](const VbError& e) { Report(e, line); });
}

void ErrorGuard::Report(const VbError& error, int line) {
    // Set even when the failure is not shown anywhere.
    hadError_ = true;
    // A sink takes precedence over the box; a sink guard built with an empty sink drops the
    // failure silently.
    if (sink_ || !prompts_) {
        if (sink_) {
            sink_(module_, procedure_, line, error);
        }
        return;
    }
    prompts_->Message(ErrorReportText(error.Description(), prefix_, module_, procedure_, line),
                      QStringLiteral("Application Error"), MsgIcon::Warning, MsgButtons::Ok);
}
