#pragma once
// What the benchmarks share: prompts that answer from fields and print every message, a
// timed run of a program with its output discarded, waiting with events running, and the
// median of a set of timings.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "app/Prompts.h"

class BenchPrompts : public Prompts {
public:
    // What the open-file dialog answers; empty cancels it.
    QString openAnswer;
    // What the folder picker answers; empty cancels it.
    QString folderAnswer;

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;
};

// Runs a program to its end with its output discarded and returns the wall time in
// milliseconds. A program that cannot start or fails is reported on stderr.
double RunQuietlyMs(const QString& program, const QStringList& args);

// Runs events until done() holds, or until timeoutMs passes when it is not negative.
void WaitWithEvents(const std::function<bool()>& done, int timeoutMs = -1);

double Median(std::vector<double> values);
