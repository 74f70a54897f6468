/*
 * Renders a command-line export's progress under one mutex: Step keeps the latest ExportProgress,
 * BookDone counts outcomes, and both redraw the bar. The bar is drawn only on a terminal, when not
 * quiet, once SetBooks has given a positive count; otherwise each saved or skipped book gets its
 * own line. Any error-stream line first erases the bar so the two never share a line, and Finish
 * ends the bar's line.
 */
#include "cli/ConsoleReport.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kBarCells = 30;

// Asks the terminal for its column count; 80 when the stream is no terminal or reports zero
// columns.
int TerminalWidth(FILE* stream) {
    winsize size{};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    return 80;
}
}  // namespace

QString OneLine(const QString& text) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n]+"));
    return text.split(breaks, Qt::SkipEmptyParts).join(' ').trimmed();
}

ConsoleReport::ConsoleReport(FILE* out, FILE* err, bool terminal, bool quiet)
    : out_(out), err_(err), terminal_(terminal), quiet_(quiet) {}

QString ConsoleReport::BarText(double done, int booksDone, int books, qint64 secondsLeft,
                               int width) {
    // For example, done 0.45 gives floor(13.5) = 13 filled cells of 30 and 45 padded to three
    // characters, " 45%".
    done = std::clamp(done, 0.0, 1.0);
    const int cells = static_cast<int>(std::floor(done * kBarCells));
    const int percent = static_cast<int>(std::floor(done * 100.0));
    QString line = "[" + QString(cells, '#') + QString(kBarCells - cells, ' ') + "] " +
                   QStringLiteral("%1%").arg(percent, 3) +
                   QStringLiteral("  %1 of %2 books").arg(booksDone).arg(books);
    const QString left = TimeLeftText(secondsLeft);
    if (!left.isEmpty()) {
        line += "  " + left;
    }
    // The last column stays free: writing there makes some terminals wrap.
    return line.left(std::max(1, width - 1));
}

void ConsoleReport::Write(FILE* stream, const QString& line) {
    const QByteArray bytes = (line + "\n").toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

void ConsoleReport::ClearBar() {
    if (barShown_) {
        // The carriage return goes back to column 0 and ESC [K erases to the line's end, removing
        // the bar.
        std::fputs("\r\033[K", out_);
        std::fflush(out_);
        barShown_ = false;
    }
}

void ConsoleReport::DrawBar() {
    if (!terminal_ || quiet_ || books_ <= 0) {
        return;
    }
    const int booksDone = saved_ + skipped_ + failed_;
    // The export's measure of the work done; whole books count before it knows any.
    const double done = std::max(last_.done, static_cast<double>(booksDone) / books_);
    const QString line = BarText(done, booksDone, books_, last_.secondsLeft, TerminalWidth(out_));
    const QByteArray bytes = ("\r\033[K" + line).toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), out_);
    std::fflush(out_);
    barShown_ = true;
}

void ConsoleReport::Step(const ExportProgress& progress) {
    std::lock_guard lock(mutex_);
    last_ = progress;
    DrawBar();
}

void ConsoleReport::BookDone(const BookOutcome& outcome) {
    std::lock_guard lock(mutex_);
    switch (outcome.result) {
        case BookOutcome::Result::Saved:
            ++saved_;
            // On a terminal the bar's book count stands in for these lines.
            if (!terminal_ && !quiet_) {
                Write(out_, "saved: " + outcome.target);
            }
            break;
        case BookOutcome::Result::Skipped:
            ++skipped_;
            if (!terminal_ && !quiet_) {
                Write(out_, "skipped: " + outcome.target + " (newer than its book)");
            }
            break;
        case BookOutcome::Result::Failed:
            ++failed_;
            // Failures are written even when quiet or on a terminal; the bar is erased first and
            // redrawn after the switch.
            ClearBar();
            Write(err_, "vocalyre: " + outcome.path + ": " + OneLine(outcome.reason));
            break;
    }
    DrawBar();
}

void ConsoleReport::Error(const QString& text) {
    std::lock_guard lock(mutex_);
    ClearBar();
    Write(err_, "vocalyre: " + OneLine(text));
    DrawBar();
}

void ConsoleReport::Finish() {
    std::lock_guard lock(mutex_);
    // Only a newline is written, so the last drawn bar stays on screen.
    if (barShown_) {
        std::fputs("\n", out_);
        std::fflush(out_);
        barShown_ = false;
    }
}
