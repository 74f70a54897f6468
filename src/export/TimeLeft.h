#pragma once
// Where an export stands and how long it still has to go.

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <vector>

// Where the export stands: book of books, and part of parts (part 0 while the book is
// being converted and cut).
struct ExportProgress {
    int book = 0;
    int books = 0;
    int part = 0;
    int parts = 0;
    qint64 secondsLeft = -1;  // estimated time left; -1 while not yet known
    int booksDone = 0;        // books saved, skipped or failed so far
};

// "Vocalyre - book 2 of 5" while a book is converted, "Vocalyre - book 2 of 5, part 3 of 8"
// while its chunks are rendered, followed by " - about 14 min left" once that is known.
QString ExportProgressCaption(const ExportProgress& progress);

// "about 14 min left": whole minutes, at least one.
QString TimeLeftText(qint64 seconds);

// The time left to show next, so that it settles rather than jumps: the shown one (-1:
// none yet) counted down by the seconds since it was shown, pulled a quarter of the way
// towards the new estimate.
double SettleTimeLeft(double shown, double sinceShown, double estimate);

// The estimate of an export's time left, from the characters encoded so far and the time
// that took. A book's characters are known once it is cut, else guessed from its size by
// the books cut so far. Not thread-safe: the export guards it.
class TimeLeftEstimate {
public:
    // bookBytes: each book's size, in list order.
    void Start(std::vector<qint64> bookBytes);
    // Book k (1-based) was cut into chunks holding chars characters.
    void BookCut(int k, qint64 chars);
    // A part of book k holding chars characters has been encoded.
    void PartEncoded(int k, qint64 chars);
    // Book k needs no more work: it is finished, or skipped.
    void BookOut(int k);
    // The settled seconds left, or -1 while nothing has been encoded.
    qint64 SecondsLeft();

private:
    using Clock = std::chrono::steady_clock;
    std::vector<qint64> bookBytes_;
    std::vector<qint64> bookChars_;
    std::vector<bool> bookKnown_;
    std::vector<qint64> bookDoneChars_;
    std::vector<bool> bookOut_;
    qint64 doneChars_ = 0;
    qint64 cutChars_ = 0;
    qint64 cutBookBytes_ = 0;
    Clock::time_point started_;
    double shownLeft_ = -1;
    Clock::time_point shownAt_;
};
