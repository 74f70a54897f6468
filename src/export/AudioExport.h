#pragma once
// The export of every listed book to one audiobook file, driven alike by the window and by
// the command line. Each export works in a folder of its own under T: the converter writes
// a book's text there (the next book's while this one is spoken), the chunker cuts it,
// each chunk is rendered to a WAV on the export's thread while the encoder pool turns
// earlier WAVs into parts, and the last encoder of a book has the audiobook file written
// from its parts beside the target and renamed over it, while the next book is already
// being rendered. No widgets: the front-end is reached only through ExportHooks, and a
// failing book never waits for a click: its reason is collected.

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/ErrorReport.h"
#include "audiobook/AudiobookFormat.h"
#include "export/EncoderPool.h"
#include "export/TargetPath.h"
#include "export/TimeLeft.h"
#include "speech/Speak.h"
#include "text/ConverterBounds.h"

class AudiobookFile;
class ProcessCancel;

// What the front-end holds when the export starts.
struct ExportRequest {
    QString tempFolder;         // T; empty when the working folder was refused: nothing is run
    QStringList books;          // the list, read once, in order
    OutputPlace place;          // where the files go
    int encoders = 0;           // encoders that may run at once; 0: one per core
    bool skipExisting = false;  // a target newer than its book is left as it is
    bool tags = true;           // title, authors, cover and chapters in the file
    int convertTimeout = kDefaultConvertTimeout;  // seconds one book's conversion may take
    AudiobookFormat format = AudiobookFormat::Mp3;
    bool splitChapters = false;  // a folder per book, a file per chapter and a playlist
};

// How one book ended.
struct BookOutcome {
    enum class Result { Saved, Skipped, Failed };
    int book = 0;  // 1-based, of books
    int books = 0;
    QString path;    // the book
    QString target;  // its audiobook file
    Result result = Result::Failed;
    QString reason;  // for a failure: why, in the system's own words where it has them
};

// A book that produced no audiobook file, and why.
struct ExportFailure {
    QString book;
    QString reason;
};

// The front-end as the export sees it. All are called on the export's thread unless
// said otherwise.
struct ExportHooks {
    // A book (part 0) or a chunk starts. Returns the voice, volume and rate shown now, or
    // nothing when the export is to stop.
    std::function<std::optional<VoiceChoice>(const ExportProgress&)> stepStarting;
    // Optional: a chunk's WAV is complete and about to be encoded (tests look at it here).
    std::function<void(const ExportProgress&, const QString& wav)> chunkRendered;
    // Optional: a book has been saved, skipped or has failed. Called once per book, from
    // the export's thread or an encoder's, never two at once.
    std::function<void(const BookOutcome&)> bookDone;
    // Optional: the work done or the time left has moved; called about twice a second
    // while the export runs, from a thread of its own, never two at once. part and parts
    // are those of the book being rendered.
    std::function<void(const ExportProgress&)> progressChanged;
    // A step of the export as a whole failed (its working folder, the encoder): the window
    // shows its error report, the command line one line. The export goes on with its next
    // step. Optional: without it the failure is only counted in the books' outcomes.
    ErrorSink problem;
};

class AudioExport {
public:
    AudioExport(ExportRequest request, ExportHooks hooks);
    // Stops and waits.
    ~AudioExport();
    AudioExport(const AudioExport&) = delete;
    AudioExport& operator=(const AudioExport&) = delete;

    // Runs the whole export on the calling thread. Returns the books that produced no file.
    QStringList Run();
    // After Run: each book that produced no file, with its reason, in list order.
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
    struct Conversion;

    void RunBooks(const QString& runFolder);
    // Converts, cuts and renders book k; its parts go to the encoders.
    void ExportBook(int k, const QString& runFolder, std::unique_ptr<Conversion>& ahead);
    bool ShouldSkip(int k);
    std::unique_ptr<Conversion> StartConversion(int k, const QString& runFolder);
    // Hands part j of job, rendered into wav, to the encoders.
    void QueuePart(const std::shared_ptr<BookJob>& job, int part, const QString& wav);
    void EncodePart(BookJob& job, int part, const QString& wav);
    // The meter's thread: reads the work in flight and tells the front-end.
    void MeasureProgress();
    // Drops one hold on a book; the last one finishes it (file, outcome).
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
    std::unique_ptr<AudiobookFile> file_;
    std::vector<ExportFailure> failures_;
    int encoders_ = 1;
    QString encoderFolder_;  // the folder holding this export's encoder

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<std::shared_ptr<ProcessCancel>> cancels_;  // guarded by mutex_
    std::mutex reportMutex_;                               // one outcome at a time
    std::vector<BookOutcome> outcomes_;                    // guarded by reportMutex_

    // Guarded by mutex_.
    QStringList targets_;
    std::vector<bool> bookFinished_;
    std::vector<int> skip_;  // -1 not yet looked at, 0 export, 1 skip
    ProgressMeter meter_;
    // A part an encoder holds: its characters and the log where the encoder counts frames.
    struct Encoding {
        const BookJob* job;
        int k;
        int part;
        qint64 chars;
        QString log;
    };
    std::vector<Encoding> encoding_;
    int booksDone_ = 0;
    int renderingBook_ = 0, renderingPart_ = 0, renderingParts_ = 0;

    // Shared with calls queued to the window, which may run after the export is gone.
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> running_{false};
    std::atomic<bool> inRun_{false};  // Run is rendering or may soon render
    std::atomic<int> liveWavs_{0};
    std::atomic<int> peakWavs_{0};
    std::atomic<qint64> renderPosition_{0};  // characters of the chunk being rendered
    std::mutex meterMutex_;
    std::condition_variable meterWake_;
    bool meterStop_ = false;  // guarded by meterMutex_
    EncoderPool pool_{*stop_};
    std::thread thread_;
};
