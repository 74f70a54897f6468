#pragma once
// The export of every listed book to one MP3 file. Each export works in a folder of its
// own under T: the converter writes a book's text there (the next book's while this one
// is spoken), the chunker cuts it, each chunk is rendered to a WAV on the export's thread
// while encoders on threads of their own turn earlier WAVs into MP3 parts, and the last
// encoder of a book joins its parts beside the target and renames them over it, while the
// next book is already being rendered. No widgets: the window is reached only through
// ExportHooks, and a failing book never waits for a click: its reason is collected.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/Prompts.h"
#include "speech/Speak.h"
#include "text/ConverterBounds.h"

class ErrorGuard;
class ProcessCancel;

// What the window holds when the export starts.
struct ExportRequest {
    QString tempFolder;  // T; empty when the working folder was refused: nothing is run
    QStringList books;   // the rows, read once, in order
    bool option1 = true;
    bool option2 = false;
    QString text3;
    int encoders = 0;           // encoders that may run at once; 0: one per core
    bool skipExisting = false;  // a target newer than its book is left as it is
    bool tags = true;           // title, authors, cover and chapters in an ID3v2 tag
    int convertTimeout = kDefaultConvertTimeout;  // seconds one book's conversion may take
};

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

// How one book ended.
struct BookOutcome {
    enum class Result { Saved, Skipped, Failed };
    int book = 0;  // 1-based, of books
    int books = 0;
    QString path;    // the book
    QString target;  // its MP3 (may be empty when it failed before the target was known)
    Result result = Result::Failed;
    QString reason;  // for a failure: why, in the system's own words where it has them
};

// A book that produced no MP3, and why.
struct ExportFailure {
    QString book;
    QString reason;
};

// "Vocalyre - book 2 of 5" while a book is converted, "Vocalyre - book 2 of 5, part 3 of 8"
// while its chunks are rendered, followed by " - about 14 min left" once that is known.
QString ExportProgressCaption(const ExportProgress& progress);

// The MP3 a book is saved to: the book's name without its extension, ".mp3", in the
// output folder (option1), beside the book (option2) or else in the book's folder when
// it exists; doubled separators collapsed.
QString ExportTargetPath(const QString& book, bool option1, bool option2, const QString& text3);

// "about 14 min left": whole minutes, at least one.
QString TimeLeftText(qint64 seconds);

// The time left to show next, so that it settles rather than jumps: the shown one (-1:
// none yet) counted down by the seconds since it was shown, pulled a quarter of the way
// towards the new estimate.
double SettleTimeLeft(double shown, double sinceShown, double estimate);

// Runs T/calibre/ebook-convert book text (T/output.txt when text is empty) within the
// converter's bounds and waits for it; returns how it ended (a negative exit code when it
// could not be started). errorLog receives what the converter says on its error output.
ProcessEnd ConvertBookForExport(const QString& tempFolder, const QString& book,
                                ProcessCancel* cancel, const QString& text = {},
                                int convertTimeout = kDefaultConvertTimeout,
                                const QString& errorLog = {});

// Runs F/lame -h wav mp3 (F: the folder holding the encoder) and waits for it; returns the
// encoder's exit code (negative when it could not be started). errorLog receives what the
// encoder says on its error output.
int WAVToMP3(const QString& tempFolder, const QString& wav, const QString& mp3,
             ProcessCancel* cancel, const QString& errorLog = {});

// Why a child ended badly, in the system's words: the start error, the signal that ended
// it, or its exit code.
QString ChildFailureText(const QString& what, int exitCode);

// The window as the export sees it. Both are called on the export's thread.
struct ExportHooks {
    // A book (part 0) or a chunk starts. Returns the voice, volume and rate shown now, or
    // nothing when the export is to stop.
    std::function<std::optional<VoiceChoice>(const ExportProgress&)> stepStarting;
    // Optional: a chunk's WAV is complete and about to be encoded (tests look at it here).
    std::function<void(const ExportProgress&, const QString& wav)> chunkRendered;
    // Optional: a book has been saved, skipped or has failed. Called once per book, from
    // the export's thread or an encoder's, never two at once.
    std::function<void(const BookOutcome&)> bookDone;
    // Optional: a part has been encoded and the estimate of the time left may have moved
    // (from an encoder's thread, never two at once). part and parts are those of the book
    // being rendered.
    std::function<void(const ExportProgress&)> progressChanged;
    // Boxes and reports; must be safe to call from the export's thread.
    Prompts* prompts = nullptr;
    QString appTitle = QStringLiteral("Vocalyre");
};

class AudioExport {
public:
    AudioExport(ExportRequest request, ExportHooks hooks);
    // Stops and waits.
    ~AudioExport();
    AudioExport(const AudioExport&) = delete;
    AudioExport& operator=(const AudioExport&) = delete;

    // Runs the whole export on the calling thread. Returns the books that produced no MP3.
    QStringList Run();
    // After Run: each book that produced no MP3, with its reason, in list order.
    const std::vector<ExportFailure>& Failures() const { return failures_; }

    // Runs Run on a thread of its own; done gets its result on context's thread (not
    // after a stop, nor once context is gone).
    void Start(QObject* context, std::function<void(const QStringList&)> done);
    bool Running() const { return running_.load(); }

    // From any thread: ends the converter, the rendering and the encoders. Run returns
    // soon after, leaving every target as it was or whole, never half-written.
    void Stop();
    // Stop, then wait for Start's thread.
    void StopAndWait();
    // Waits for Start's thread to end by itself.
    void Join();

    // Runs fn on context's thread and waits for it to return; gives up (false) when the
    // export is stopped first, so a closing window never waits for a waiting export. fn
    // may therefore run after this call has returned: it must own what it captures.
    bool CallOnThread(QObject* context, const std::function<void()>& fn);

    // The most chunk WAV files that existed at one time.
    int PeakWavFiles() const { return peakWavs_.load(); }
    int EncoderLimit() const { return encoders_; }

private:
    struct BookJob;
    struct EncodeItem {
        std::shared_ptr<BookJob> job;
        int part = 0;
        QString wav;
    };
    struct Conversion;

    void RunBooks(const QString& runFolder);
    // Converts, cuts and renders book k; its parts go to the encoders.
    void ExportBook(int k, const QString& runFolder, std::unique_ptr<Conversion>& ahead);
    bool ShouldSkip(int k);
    std::unique_ptr<Conversion> StartConversion(int k, const QString& runFolder);
    void StartEncoders();
    void EncoderLoop();
    void EncodePart(EncodeItem& item);
    void QueueWav(EncodeItem item);
    // The next chunk is rendered only once no finished WAV waits for an encoder, so at
    // most one WAV per running encoder plus one exists at a time.
    void WaitUntilNoWavWaits();
    void FinishEncoders();
    // Drops one hold on a book; the last one finishes it (join, rename, outcome).
    void Release(const std::shared_ptr<BookJob>& job);
    void FinishBook(BookJob& job);
    void Fail(BookJob& job, const QString& reason);
    void Report(BookOutcome outcome);
    ExportProgress Progress(int k, int part, int parts);
    std::shared_ptr<ProcessCancel> NewCancel();
    void WavMade();
    void WavGone();

    ExportRequest request_;
    ExportHooks hooks_;
    std::vector<ExportFailure> failures_;
    int encoders_ = 1;
    QString lame_;  // the folder holding this export's encoder

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<ProcessCancel>> cancels_;  // guarded by mutex_
    std::vector<std::thread> encoderThreads_;
    std::deque<EncodeItem> waitingWavs_;  // guarded by mutex_
    bool noMoreWavs_ = false;             // guarded by mutex_
    std::mutex reportMutex_;              // one outcome at a time
    std::vector<BookOutcome> outcomes_;   // guarded by reportMutex_

    // The estimate of the time left, guarded by mutex_: characters of each book (known
    // once it is cut, else guessed from the book's size), characters encoded so far.
    std::vector<qint64> bookBytes_;  // each book's size, read once
    QStringList targets_;
    std::vector<qint64> bookChars_;
    std::vector<bool> bookKnown_;
    std::vector<qint64> bookDoneChars_;
    std::vector<bool> bookFinished_;
    std::vector<int> skip_;  // -1 not yet looked at, 0 export, 1 skip
    qint64 doneChars_ = 0;
    qint64 cutChars_ = 0;
    qint64 cutBookBytes_ = 0;
    int booksDone_ = 0;
    int renderingBook_ = 0, renderingPart_ = 0, renderingParts_ = 0;
    std::chrono::steady_clock::time_point started_;
    double shownLeft_ = -1;
    std::chrono::steady_clock::time_point shownAt_;

    // Shared with calls queued to the window, which may run after the export is gone.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> running_{false};
    std::atomic<bool> inRun_{false};  // Run is rendering or may soon render
    std::atomic<int> liveWavs_{0};
    std::atomic<int> peakWavs_{0};
    std::thread thread_;
};

// Prompts for the export's thread: a message box runs on the window's thread through the
// export, which waits for the answer unless it is stopped first (then: Ok, nothing shown).
// The export asks nothing else; the other calls pass straight through.
class ExportPrompts : public Prompts {
public:
    ExportPrompts(Prompts& inner, QObject* windowContext)
        : inner_(inner), context_(windowContext) {}
    void Attach(AudioExport* exporter) { export_ = exporter; }

    MsgAnswer Message(const QString& text, const QString& title, MsgIcon icon,
                      MsgButtons buttons) override;
    bool ShowOpen(FileDialogState& state) override;
    bool ShowSave(FileDialogState& state) override;
    QString BrowseForFolder(const QString& prompt, const QString& startFolder) override;
    void OpenUrl(const QUrl& url) override;

private:
    Prompts& inner_;
    QPointer<QObject> context_;
    AudioExport* export_ = nullptr;
};
