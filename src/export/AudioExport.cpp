#include "export/AudioExport.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>

#include "app/FileRoutines.h"
#include "app/RegularFile.h"
#include "app/VbError.h"
#include "app/WorkingFolder.h"
#include "audiobook/AudiobookDetails.h"
#include "audiobook/AudiobookFile.h"
#include "audiobook/ChapterFiles.h"
#include "audiobook/Mp3Join.h"
#include "export/ToolRuns.h"
#include "text/Chunking.h"
#include "text/EpubText.h"
#include "text/ProcessRunner.h"
#include "text/ToolSet.h"

// One book between its cut and its outcome. Holds: the renderer's until its last chunk is
// queued (or it gives up), and one per part waiting for or in an encoder.
struct AudioExport::BookJob {
    int k = 0;
    QString book;
    QString target;
    QString folder;     // the book's own folder in the export's folder
    QStringList parts;  // the encoded parts, in spoken order
    std::vector<qint64> partChars;
    std::unique_ptr<AudiobookDetails> details;  // what the book says of itself, its chapters
    int holds = 1;                              // guarded by the export's mutex_
    QString reason;                             // the first failure; guarded by the export's mutex_
};

// A converter run for one book, started ahead so that it works while the book before is
// still spoken and encoded.
struct AudioExport::Conversion {
    int k = 0;
    QString folder;
    QString text;
    int code = 0;
    QString refused;  // why it was not run, or stopped at a bound
    std::shared_ptr<ProcessCancel> cancel;
    std::thread thread;
    ~Conversion() {
        if (cancel) {
            cancel->Cancel();
        }
        if (thread.joinable()) {
            thread.join();
        }
    }
};

namespace {

// The characters of a UTF-8 text file, as the engine counts its positions.
qint64 CharactersIn(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).size() : 0;
}

}  // namespace

AudioExport::AudioExport(ExportRequest request, ExportHooks hooks)
    : request_(std::move(request)),
      hooks_(std::move(hooks)),
      file_(MakeAudiobookFile(request_.format)) {
    encoders_ = request_.encoders > 0 ? request_.encoders : QThread::idealThreadCount();
    if (encoders_ < 1) {
        encoders_ = 1;
    }
}

AudioExport::~AudioExport() {
    StopAndWait();
    // Run on the caller's thread ends with its encoders joined; nothing is left running.
}

std::shared_ptr<ProcessCancel> AudioExport::NewCancel() {
    auto cancel = std::make_shared<ProcessCancel>();
    std::lock_guard lock(mutex_);
    if (stop_->load()) {
        cancel->Cancel();
    }
    // Runs that have ended hold no other reference: a long batch keeps only live ones.
    std::erase_if(cancels_, [](const auto& c) { return c.use_count() == 1; });
    cancels_.push_back(cancel);
    return cancel;
}

void AudioExport::Stop() {
    stop_->store(true);
    std::vector<std::shared_ptr<ProcessCancel>> cancels;
    {
        std::lock_guard lock(mutex_);
        cancels = cancels_;
    }
    for (const auto& c : cancels) {
        c->Cancel();
    }
    // Only the export renders while it runs (the speed test is refused meanwhile).
    if (inRun_.load()) {
        if (auto voice = CurrentRenderVoice()) {
            voice->Stop();
        }
    }
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
    pool_.Wake();
}

void AudioExport::StopAndWait() {
    Stop();
    if (!thread_.joinable()) {
        return;
    }
    // A render may have begun between the stop and its voice becoming visible: keep
    // stopping until the thread has gone.
    while (running_.load()) {
        Stop();
        QThread::msleep(5);
    }
    thread_.join();
}

void AudioExport::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AudioExport::Start(QObject* context, std::function<void(const QStringList&)> done) {
    running_ = true;
    QPointer<QObject> guardContext(context);
    auto stop = stop_;
    thread_ = std::thread([this, guardContext, done = std::move(done), stop] {
        const QStringList failed = Run();
        if (guardContext && !stop->load()) {
            QMetaObject::invokeMethod(
                guardContext.data(),
                [done, failed, stop] {
                    if (!stop->load()) {
                        done(failed);
                    }
                },
                Qt::QueuedConnection);
        }
        running_ = false;
    });
}

bool AudioExport::CallOnThread(QObject* context, const std::function<void()>& fn) {
    if (stop_->load() || !context) {
        return false;
    }
    if (QThread::currentThread() == context->thread()) {
        fn();
        return true;
    }
    struct CallState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    auto state = std::make_shared<CallState>();
    auto stop = stop_;
    const bool posted = QMetaObject::invokeMethod(
        context,
        [state, fn, stop] {
            if (!stop->load()) {
                fn();
            }
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) {
        return false;
    }
    std::unique_lock lock(state->mutex);
    while (!state->done) {
        if (stop_->load()) {
            return false;
        }
        state->cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void AudioExport::WavMade() {
    const int now = ++liveWavs_;
    int peak = peakWavs_.load();
    while (now > peak && !peakWavs_.compare_exchange_weak(peak, now)) {
    }
}

void AudioExport::WavGone() {
    --liveWavs_;
}

void AudioExport::QueuePart(const std::shared_ptr<BookJob>& job, int part, const QString& wav) {
    {
        std::lock_guard lock(mutex_);
        ++job->holds;
    }
    pool_.Push([this, job, part, wav](bool run) {
        if (run) {
            EncodePart(*job, part, wav);
        } else {
            // Stopped before an encoder took it: the book ends here (and is not reported).
            DeleteFileSafe(wav);
            WavGone();
        }
        Release(job);
    });
}

void AudioExport::EncodePart(BookJob& job, int part, const QString& wav) {
    const QString encoded = job.parts[part - 1];
    bool failedAlready = false;
    {
        std::lock_guard lock(mutex_);
        failedAlready = !job.reason.isEmpty();
    }
    const qint64 chars = job.partChars[part - 1];
    const auto began = ProgressMeter::Clock::now();
    if (!stop_->load() && !failedAlready) {
        auto cancel = NewCancel();
        const bool byProgram = file_->PartsFromEncoderProgram();
        const QString log = RemoveExtension(wav) + ".log";
        {
            std::lock_guard lock(mutex_);
            meter_.EncodeBegins(job.k, part, began);
            encoding_.push_back({&job, job.k, part, chars, byProgram ? log : QString()});
        }
        if (byProgram) {
            const int code = WAVToMP3(encoderFolder_, wav, encoded, cancel.get(), log);
            if (!cancel->Cancelled() && !stop_->load()) {
                if (const QString reason = EncoderFailureText(code, encoded, log);
                    !reason.isEmpty()) {
                    Fail(job, reason);
                }
            }
            DeleteFileSafe(log);
        } else {
            const QString reason = file_->EncodePart(wav, encoded, *stop_);
            if (!stop_->load() && !reason.isEmpty()) {
                DeleteFileSafe(encoded);
                Fail(job, reason);
            }
        }
        {
            std::lock_guard lock(mutex_);
            std::erase_if(encoding_,
                          [&](const Encoding& e) { return e.job == &job && e.part == part; });
        }
    }
    DeleteFileSafe(wav);
    WavGone();
    if (!stop_->load()) {
        std::lock_guard lock(mutex_);
        meter_.Encoded(job.k, part, ProgressMeter::Clock::now());
    }
}

void AudioExport::MeasureProgress() {
    // At least every second, and more often than any chunk takes: the bar and the
    // caption move while a long chunk is spoken or encoded.
    std::unique_lock lock(meterMutex_);
    while (!meterStop_ && !stop_->load()) {
        meterWake_.wait_for(lock, std::chrono::milliseconds(500));
        if (meterStop_ || stop_->load()) {
            return;
        }
        lock.unlock();
        struct InEncoder {
            int k, part;
            qint64 chars;
            QString log;
        };
        std::vector<InEncoder> logs;
        ExportProgress p;
        {
            std::lock_guard state(mutex_);
            for (const Encoding& e : encoding_) {
                logs.push_back({e.k, e.part, e.chars, e.log});
            }
            p = {renderingBook_, static_cast<int>(request_.books.size()), renderingPart_,
                 renderingParts_};
        }
        // Read outside the lock: the encoders' own counts of the frames they have done.
        std::vector<qint64> encodedChars;
        for (const InEncoder& e : logs) {
            encodedChars.push_back(std::llround(double(e.chars) * EncoderLogShare(e.log)));
        }
        {
            std::lock_guard state(mutex_);
            meter_.RenderProgress(renderPosition_.load());
            for (size_t i = 0; i < logs.size(); ++i) {
                meter_.EncodeProgress(logs[i].k, logs[i].part, encodedChars[i]);
            }
        }
        if (p.book > 0 && hooks_.progressChanged) {
            p = Progress(p.book, p.part, p.parts);
            std::lock_guard report(reportMutex_);
            if (!stop_->load()) {
                hooks_.progressChanged(p);
            }
        }
        lock.lock();
    }
}

void AudioExport::Fail(BookJob& job, const QString& reason) {
    std::lock_guard lock(mutex_);
    if (job.reason.isEmpty()) {
        job.reason = reason.isEmpty()
                         ? "no " + AudiobookFormatCaption(request_.format) + " was made"
                         : reason;
    }
}

void AudioExport::Release(const std::shared_ptr<BookJob>& job) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        last = --job->holds == 0;
    }
    if (last) {
        FinishBook(*job);
    }
}

void AudioExport::FinishBook(BookJob& job) {
    QString reason;
    {
        std::lock_guard lock(mutex_);
        reason = job.reason;
    }
    if (reason.isEmpty() && !stop_->load()) {
        // Two books of one name into one folder end as the later one: an earlier book
        // with this target is finished first. The earliest unfinished book never waits,
        // and its parts were queued first, so this wait always ends.
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] {
            if (stop_->load()) {
                return true;
            }
            for (int i = 0; i < job.k - 1; ++i) {
                if (!bookFinished_[i] && targets_[i] == job.target) {
                    return false;
                }
            }
            return true;
        });
    }
    if (reason.isEmpty() && !stop_->load()) {
        ErrorGuard guard(
            [&](const QString&, const QString&, int, const VbError& e) { Fail(job, e.Reason()); },
            QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
        guard.Step(122, [&] {
            // Made beside the target, which it replaces only when whole.
            AudiobookContent content;
            content.parts = job.parts;
            content.details = job.details && job.details->Enabled();
            if (content.details) {
                content.info = job.details->Info();
                content.chapters = job.details->Chapters(file_->PartTimeline(job.parts));
            }
            if (request_.splitChapters) {
                WriteChapterFiles(*file_, content, job.target);
            } else {
                file_->Write(content, job.target);
            }
        });
    }
    if (!job.folder.isEmpty()) {
        QDir(job.folder).removeRecursively();
    }
    if (stop_->load()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        reason = job.reason;
    }
    Report({job.k, static_cast<int>(request_.books.size()), job.book, job.target,
            reason.isEmpty() ? BookOutcome::Result::Saved : BookOutcome::Result::Failed, reason});
}

void AudioExport::Report(BookOutcome outcome) {
    if (stop_->load()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        ++booksDone_;
        bookFinished_[outcome.book - 1] = true;
        meter_.BookOut(outcome.book);
    }
    wake_.notify_all();  // a later book of the same target may go on
    std::lock_guard lock(reportMutex_);
    outcomes_.push_back(outcome);
    if (hooks_.bookDone) {
        hooks_.bookDone(outcome);
    }
}

ExportProgress AudioExport::Progress(int k, int part, int parts) {
    ExportProgress p{k, static_cast<int>(request_.books.size()), part, parts};
    std::lock_guard lock(mutex_);
    p.booksDone = booksDone_;
    const ProgressMeter::Reading reading = meter_.Read(ProgressMeter::Clock::now());
    p.done = reading.done;
    p.secondsLeft = reading.secondsLeft;
    return p;
}

bool AudioExport::ShouldSkip(int k) {
    {
        std::lock_guard lock(mutex_);
        if (skip_[k - 1] >= 0) {
            return skip_[k - 1] == 1;
        }
    }
    bool skip = false;
    if (request_.skipExisting) {
        const QString book = request_.books[k - 1];
        const QFileInfo target(targets_[k - 1]);
        skip = (target.isFile() || target.isDir()) &&
               target.lastModified() > QFileInfo(book).lastModified();
    }
    std::lock_guard lock(mutex_);
    skip_[k - 1] = skip ? 1 : 0;
    if (skip) {
        meter_.BookOut(k);
    }
    return skip;
}

std::unique_ptr<AudioExport::Conversion> AudioExport::StartConversion(int k,
                                                                      const QString& runFolder) {
    auto c = std::make_unique<Conversion>();
    c->k = k;
    c->folder = runFolder + "/book-" + QString::number(k);
    c->text = c->folder + "/output.txt";
    c->cancel = NewCancel();
    if (::mkdir(QFile::encodeName(c->folder).constData(), 0700) != 0 && errno != EEXIST) {
        c->code = kStartErrorBase + errno;
        return c;
    }
    const QString t = request_.tempFolder;
    const QString book = request_.books[k - 1];
    // A FIFO or a device is never handed to the converter: it would hang or read without end.
    // (Other troubles, such as a missing book, are the converter's to find and name.)
    if (RegularFileProblem(book) == QLatin1String(kNotARegularFile)) {
        c->refused = QString::fromLatin1(kNotARegularFile);
        return c;
    }
    Conversion* raw = c.get();
    const int timeout = request_.convertTimeout;
    c->thread = std::thread([raw, t, book, timeout] {
        const QString log = raw->folder + "/converter.log";
        const ProcessEnd end = RunConverter(t, book, raw->text, raw->cancel.get(), timeout, log);
        raw->code = end.exitCode;
        raw->refused = ConverterBoundText(end, timeout);
        DeleteFileSafe(log);
    });
    return c;
}

QStringList AudioExport::Run() {
    inRun_ = true;
    const auto leaving = qScopeGuard([this] { inRun_ = false; });
    ErrorGuard guard(hooks_.problem, QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    const QString t = request_.tempFolder;
    const int books = static_cast<int>(request_.books.size());
    failures_.clear();
    outcomes_.clear();
    bookFinished_.assign(books, false);
    skip_.assign(books, -1);
    targets_.clear();
    std::vector<qint64> bookBytes;
    for (const QString& book : request_.books) {
        bookBytes.push_back(QFileInfo(book).size());
        // Split into chapters, a book is a folder named after it.
        targets_.push_back(ExportTargetPath(
            book, request_.place, request_.splitChapters ? QString() : file_->Extension()));
    }
    meter_.Start(std::move(bookBytes), encoders_, std::max(1, QThread::idealThreadCount()),
                 ProgressMeter::Clock::now());

    auto failEvery = [&](const QString& reason) {
        QStringList failed;
        for (int k = 1; k <= books; ++k) {
            failed << request_.books[k - 1];
            failures_.push_back({request_.books[k - 1], reason});
        }
        return failed;
    };
    if (t.isEmpty()) {
        // No trusted working folder: no program is run.
        return failEvery(QStringLiteral("the working folder cannot be used"));
    }
    // What exports that were killed left behind; never a live one's.
    RemoveDeadExportFolders(t);
    std::unique_ptr<ExportWorkFolder> work;
    QString whyNoFolder;
    guard.Step(108, [&] {
        try {
            work = std::make_unique<ExportWorkFolder>(t);
        } catch (const VbError& e) {
            whyNoFolder = e.Reason();
            throw;
        }
    });
    if (!work) {
        return failEvery(whyNoFolder);
    }
    encoderFolder_ = work->Path();
    // Without the encoder each book fails with the encoder's start error.
    if (file_->PartsFromEncoderProgram()) {
        guard.Step(110, [&] { InstallEncoder(encoderFolder_); });
    }

    RunBooks(work->Path());

    QStringList failed;
    if (!stop_->load()) {
        std::lock_guard lock(reportMutex_);
        std::stable_sort(
            outcomes_.begin(), outcomes_.end(),
            [](const BookOutcome& a, const BookOutcome& b) { return a.book < b.book; });
        for (const BookOutcome& o : outcomes_) {
            if (o.result == BookOutcome::Result::Failed) {
                failed << o.path;
                failures_.push_back({o.path, o.reason});
            }
        }
    }
    guard.Step(126, [&] { work.reset(); });
    return failed;
}

void AudioExport::RunBooks(const QString& runFolder) {
    const int books = static_cast<int>(request_.books.size());
    pool_.Start(encoders_);
    {
        std::lock_guard lock(meterMutex_);
        meterStop_ = false;
    }
    std::thread meter([this] { MeasureProgress(); });
    const auto stopMeter = qScopeGuard([&] {
        {
            std::lock_guard lock(meterMutex_);
            meterStop_ = true;
        }
        meterWake_.notify_all();
        meter.join();
    });
    std::unique_ptr<Conversion> ahead;
    for (int k = 1; k <= books && !stop_->load(); ++k) {
        if (ShouldSkip(k)) {
            const QString book = request_.books[k - 1];
            Report({k, books, book, targets_[k - 1], BookOutcome::Result::Skipped, QString()});
            continue;
        }
        ExportBook(k, runFolder, ahead);
    }
    ahead.reset();  // a conversion started for a book the stop left out
    pool_.Finish();
    std::lock_guard lock(mutex_);
    cancels_.clear();
}

void AudioExport::ExportBook(int k, const QString& runFolder, std::unique_ptr<Conversion>& ahead) {
    const int books = static_cast<int>(request_.books.size());
    const QString book = request_.books[k - 1];
    auto job = std::make_shared<BookJob>();
    job->k = k;
    job->book = book;
    job->target = targets_[k - 1];
    // Every failure inside the book becomes its reason; nothing waits for a click.
    ErrorGuard guard(
        [&](const QString&, const QString&, int, const VbError& e) { Fail(*job, e.Reason()); },
        QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    const auto release = qScopeGuard([&] { Release(job); });

    std::optional<VoiceChoice> choice = hooks_.stepStarting(Progress(k, 0, 0));
    if (!choice || stop_->load()) {
        return;
    }
    // Nothing reads a path that is not a regular file: neither the tagger nor the converter.
    if (const QString problem = RegularFileProblem(book);
        problem == QLatin1String(kNotARegularFile)) {
        if (ahead && ahead->k == k) {
            ahead.reset();
        }
        Fail(*job, problem);
        return;
    }
    job->details = std::make_unique<AudiobookDetails>(book, request_.tags);
    if (!ahead || ahead->k != k) {
        ahead = StartConversion(k, runFolder);
    }
    std::unique_ptr<Conversion> conversion = std::move(ahead);
    if (conversion->thread.joinable()) {
        conversion->thread.join();
    }
    job->folder = conversion->folder;
    // The next book's converter works while this one is spoken and encoded.
    for (int next = k + 1; next <= books && !stop_->load(); ++next) {
        if (!ShouldSkip(next)) {
            ahead = StartConversion(next, runFolder);
            break;
        }
    }
    if (stop_->load()) {
        return;
    }
    const QString text = conversion->text;
    if (!conversion->refused.isEmpty()) {
        Fail(*job, conversion->refused);
        return;
    }
    if (conversion->code != 0 || !PathExists(text)) {
        Fail(*job, ConverterFailureText(conversion->code, text));
        return;
    }
    int n = 0;
    {
        ErrorGuard cutGuard(
            [&](const QString&, const QString&, int, const VbError& e) { Fail(*job, e.Reason()); },
            QStringLiteral("Speak"), QStringLiteral("CutTextFileFSO"));
        n = CutTextFileFSO(text, choice->rate, cutGuard);
    }
    if (n < 1) {
        Fail(*job, QStringLiteral("the book holds no text to speak"));
        return;
    }
    job->details->ChunksCut(text, n);
    {
        std::lock_guard lock(mutex_);
        if (!job->reason.isEmpty()) {
            return;
        }
    }
    job->parts = Mp3PartNames(job->folder, n);
    if (const QString ext = file_->PartExtension(); ext != QLatin1String(".mp3")) {
        for (QString& part : job->parts) {
            part = RemoveExtension(part) + ext;
        }
    }
    job->partChars.resize(static_cast<size_t>(n));
    qint64 chars = 0;
    for (int j = 1; j <= n; ++j) {
        job->partChars[j - 1] = QFileInfo(ChunkFileName(text, j)).size();
        chars += job->partChars[j - 1];
    }
    {
        std::lock_guard lock(mutex_);
        meter_.BookCut(k, job->partChars);
    }

    for (int j = 1; j <= n; ++j) {
        // The next chunk is rendered only once no finished WAV waits for an encoder, so at
        // most one WAV per running encoder plus one exists at a time.
        pool_.WaitUntilNoneWaits();
        if (stop_->load()) {
            return;
        }
        {
            std::lock_guard lock(mutex_);
            renderingBook_ = k;
            renderingPart_ = j;
            renderingParts_ = n;
            if (!job->reason.isEmpty()) {
                return;  // an encoder failed on an earlier part: the rest is not spoken
            }
        }
        choice = hooks_.stepStarting(Progress(k, j, n));
        if (!choice || stop_->load()) {
            return;
        }
        const QString chunk = ChunkFileName(text, j);
        const QString wav = RemoveExtension(chunk) + ".wav";
        guard.Step(120, [&] { DeleteFileSafe(wav); });
        WavMade();
        // Where the engine is in the chunk, in the chunk's share of the book's characters.
        const qint64 chunkLength = std::max<qint64>(1, CharactersIn(chunk));
        const double scale = double(job->partChars[j - 1]) / double(chunkLength);
        auto chapterWords = job->details->WordObserver(j);
        auto words = [this, chapterWords, scale](const WordMark& m) {
            renderPosition_ = std::llround(double(m.position + m.length) * scale);
            if (chapterWords) {
                chapterWords(m);
            }
        };
        const auto began = ProgressMeter::Clock::now();
        {
            std::lock_guard lock(mutex_);
            meter_.RenderBegins(k, j, began);
        }
        const SaveToWavOutcome outcome = SaveToWAV(chunk, wav, *choice, words);
        renderPosition_ = 0;
        if (outcome.Ok()) {
            std::lock_guard lock(mutex_);
            meter_.Rendered(k, j, ProgressMeter::Clock::now());
        }
        if (stop_->load()) {
            DeleteFileSafe(wav);
            WavGone();
            return;
        }
        if (!outcome.Ok() || !PathExists(wav)) {
            // The book would miss this chunk's words: it gets no MP3 at all.
            QString reason = outcome.speakError ? outcome.speakError->Reason() : QString();
            if (reason.isEmpty() && !outcome.failures.empty()) {
                reason = outcome.failures.front().error.Reason();
            }
            Fail(*job,
                 reason.isEmpty() ? QStringLiteral("the speech could not be rendered") : reason);
            DeleteFileSafe(wav);
            WavGone();
            return;
        }
        job->details->ChunkRendered(j, wav);
        if (hooks_.chunkRendered) {
            hooks_.chunkRendered({k, books, j, n}, wav);
        }
        DeleteFileSafe(chunk);  // spoken: only its sound is needed now
        QueuePart(job, j, wav);
    }
}
