#pragma once
// Where an export stands and how long it still has to go: the one place that measures
// both, for every front-end to show.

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
    double done = 0;          // share of the whole export's work done, 0 to 1
};

// "Vocalyre - book 2 of 5" while a book is converted, "Vocalyre - book 2 of 5, part 3 of 8"
// while its chunks are rendered, followed by " - about 14 min left" once that is known.
QString ExportProgressCaption(const ExportProgress& progress);

// "less than a minute left", "about 14 min left", "about 2 h 5 min left"; empty while
// unknown (negative).
QString TimeLeftText(qint64 seconds);

// The time left to show next: the first estimate as it is; after that the shown one
// counted down by the seconds since it was shown, which the estimate replaces when it is
// lower (a steady export never shows more than it has left) and pulls half of the way up
// when it is higher (one slow moment does not make it jump).
double SettleTimeLeft(double shown, double sinceShown, double estimate);

// Measures an export's progress by the work really done: characters rendered by the
// engine and encoded by the encoders, including the part of a chunk or of an encoder's
// input done so far. A book's chunks are known once it is cut; a book not yet cut is
// guessed from its size by the books cut so far, in chunks of their usual size.
//
// The share done weighs the two stages by what a character costs in each. The time left
// plays the rest of the export forward at the speeds each stage has kept while busy: the
// chunk being rendered, then the next ones, each only once no finished WAV waits, and the
// encoders taking the WAVs in order, in flight ones with what they have left, the busy
// threads sharing the cores. Not thread-safe: the export guards it.
class ProgressMeter {
public:
    using Clock = std::chrono::steady_clock;

    // bookBytes: each book's size, in list order. encoders: how many may run at once;
    // cores: how many threads run at full speed at once.
    void Start(std::vector<qint64> bookBytes, int encoders, int cores, Clock::time_point now);
    // Book k (1-based) was cut into chunks of these characters.
    void BookCut(int k, const std::vector<qint64>& chunkChars);
    // Book k needs no more work: it is finished, skipped or has failed.
    void BookOut(int k);
    // Chunk part (1-based) of book k: the engine begins it, has rendered chars of it so
    // far, has finished it (its WAV waits for an encoder).
    void RenderBegins(int k, int part, Clock::time_point now);
    void RenderProgress(qint64 chars);
    void Rendered(int k, int part, Clock::time_point now);
    // An encoder takes the part, has encoded chars of it so far, has finished it.
    void EncodeBegins(int k, int part, Clock::time_point now);
    void EncodeProgress(int k, int part, qint64 chars);
    void Encoded(int k, int part, Clock::time_point now);

    struct Reading {
        double done = 0;
        qint64 secondsLeft = -1;  // -1 until 5 % is done or 10 seconds have passed
    };
    Reading Read(Clock::time_point now);

private:
    enum class State { ToRender, Rendering, Waiting, Encoding, Done };
    struct Part {
        qint64 chars = 0;
        State state = State::ToRender;
        qint64 doneChars = 0;  // of the stage it is in
    };
    struct Book {
        qint64 bytes = 0;
        bool cut = false;
        bool out = false;
        std::vector<Part> parts;
    };
    Part* Find(int k, int part);
    // Seconds until the work left is done at these speeds (characters a second).
    double PlayForward(double renderSpeed, double encodeSpeed) const;
    // Counts the core time each stage has had since the last event.
    void Advance(Clock::time_point now);

    std::vector<Book> books_;
    int encoders_ = 1;
    qint64 cutChars_ = 0, cutBytes_ = 0, cutParts_ = 0;
    // Finished work of each stage, and the core-seconds each stage has had: a thread that
    // shares a core with others counts only its share, so a speed measured while the
    // engine and the encoders crowd the cores is not taken for their speed alone.
    double rendered_ = 0, encoded_ = 0;
    int cores_ = 1;
    int rendering_ = 0, encoding_ = 0;
    double renderEffective_ = 0, encodeEffective_ = 0;
    Clock::time_point last_;
    Clock::time_point started_;
    double done_ = 0;
    double shownLeft_ = -1;
    Clock::time_point shownAt_;
};
