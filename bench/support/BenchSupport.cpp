/*
 * Implements the benchmarks' shared helpers. BenchPrompts answers dialogs from its openAnswer and
 * folderAnswer fields without showing anything. RunQuietlyMs times a child process with its output
 * discarded, WaitWithEvents runs the event loop until a condition holds, and Median summarises
 * repeated timings.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <algorithm>
#include <cstdio>

MsgAnswer BenchPrompts::Message(const QString& text, const QString&, MsgIcon, MsgButtons) {
    std::fprintf(stderr, "message: %s\n", qPrintable(text));
    return MsgAnswer::Ok;
}

// fileName is overwritten even when openAnswer is empty, but only a non-empty answer reports the
// dialog as accepted.
bool BenchPrompts::ShowOpen(FileDialogState& state) {
    state.fileName = openAnswer;
    return !openAnswer.isEmpty();
}

bool BenchPrompts::ShowSave(FileDialogState&) {
    return false;
}

QString BenchPrompts::BrowseForFolder(const QString&, const QString&) {
    return folderAnswer;
}

void BenchPrompts::OpenUrl(const QUrl&) {}

double RunQuietlyMs(const QString& program, const QStringList& args) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
    }
    // The time covers process start-up too, and it is still returned when the run failed.
    return t.nsecsElapsed() / 1e6;
}

void WaitWithEvents(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && (timeoutMs < 0 || t.elapsed() < timeoutMs)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    // For {1, 2, 3, 10} (n = 4) the result is (2 + 3) / 2 = 2.5; for n = 3 it is the middle
    // element.
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}
