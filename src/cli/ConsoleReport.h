#pragma once
// What a command-line export shows while it runs. On a terminal: one progress bar,
// redrawn in place, with the share done, the books done and the time left. Otherwise: one
// line per finished book. Failures and messages go to the error stream, one line each,
// either way. Safe to call from any thread.

#include <QString>
#include <cstdio>
#include <mutex>

#include "export/AudioExport.h"
#include "export/TimeLeft.h"

class ConsoleReport {
public:
    ConsoleReport(FILE* out, FILE* err, bool terminal, bool quiet);

    void SetBooks(int books) { books_ = books; }
    // A book or a chunk starts, or the work done has moved.
    void Step(const ExportProgress& progress);
    // A book was saved, skipped or failed.
    void BookDone(const BookOutcome& outcome);
    // A failure that belongs to no book of the export (a missing path, a scan problem).
    void Error(const QString& text);
    // Ends the bar's line.
    void Finish();

    int Saved() const { return saved_; }
    int Skipped() const { return skipped_; }
    int Failed() const { return failed_; }

    // The bar's line: "[######    ]  45%  2 of 5 books  about 14 min left", cut to width.
    static QString BarText(double done, int booksDone, int books, qint64 secondsLeft, int width);

private:
    void ClearBar();
    void DrawBar();
    void Write(FILE* stream, const QString& line);

    FILE* out_;
    FILE* err_;
    bool terminal_;
    bool quiet_;
    std::mutex mutex_;
    int books_ = 0;
    int saved_ = 0;
    int skipped_ = 0;
    int failed_ = 0;
    ExportProgress last_;
    bool barShown_ = false;
};

// A message box's text as one line for a terminal: its lines joined by blanks.
QString OneLine(const QString& text);
