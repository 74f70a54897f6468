/*
 * Exports books as MP3 audiobooks. A converter child turns each book into text, and the next
 * book's conversion is started ahead. The text is cut into chunks, and the run thread renders each
 * chunk to a WAV. A pool of encoder threads turns the queued WAVs into MP3 parts, which FinishBook
 * joins and tags into the target. A BookJob's holds count decides, through Release, which thread
 * finishes the book. mutex_ guards the queue, the counters and the per-book vectors; wake_ wakes
 * every kind of waiter; stop_, together with the registered ProcessCancel objects, lets Stop end
 * all children.
 */
#include "speech/Export.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/RegularFile.h"
#include "app/VbError.h"
#include "app/WorkingFolder.h"
#include "speech/AudiobookTagger.h"
#include "speech/Chunking.h"
#include "speech/Mp3Join.h"
#include "text/ProcessRunner.h"
#include "text/ToolSet.h"

// One book between its cut and its outcome. Holds: the renderer's until its last chunk is
// queued (or it gives up), and one per part waiting for or in an encoder.
struct AudioExport::BookJob {
    // The book's 1-based number; the per-book vectors are indexed with k - 1.
    int k = 0;
    QString book;
    QString target;
    QString folder;  // the book's own folder in the export's folder
    QStringList mp3s;
    // The byte size of each chunk file, indexed by part - 1; it is added to the progress once that
    // part is encoded.
    std::vector<qint64> partChars;
    std::unique_ptr<AudiobookTagger> tagger;  // what the book says of itself, for its tag
    int holds = 1;                            // guarded by the export's mutex_
    QString reason;                           // the first failure; guarded by the export's mutex_
};

// A converter run for one book, started ahead so that it works while the book before is
// still spoken and encoded.
struct AudioExport::Conversion {
    int k = 0;
    QString folder;
    QString text;
    // The converter's exit code, or kStartErrorBase plus errno when the book's folder could not be
    // made.
    int code = 0;
    QString refused;  // why it was not run, or stopped at a bound
    std::shared_ptr<ProcessCancel> cancel;
    std::thread thread;
    // Cancelling before the join ends a running converter child, so the join does not wait for a
    // whole conversion. Resetting a look-ahead Conversion therefore stops it.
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

// The reason used when the converter exits with an ordinary failure code and the disk still has
// room.
const QString kConverterCannotRead = QStringLiteral("the converter could not read this book");

// Where an encoder that gives no reason of its own failed: a disk with no room left.
bool DiskIsFull(const QString& file) {
    struct statvfs st {};
    const QByteArray folder = QFile::encodeName(GetFolderName(file));
    // A path with no folder is checked as ".". f_bavail counts the blocks left to unprivileged
    // users. A failed statvfs counts as not full.
    return ::statvfs(folder.isEmpty() ? "." : folder.constData(), &st) == 0 && st.f_bavail == 0;
}

// The last line a child wrote to its error log, without terminal control sequences.
QString LastLogLine(const QString& log) {
    QFile f(log);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const qint64 size = f.size();
    // Only the last 4096 bytes are read. The first line in that window may be cut, but only the
    // last non-empty line is kept.
    f.seek(std::max<qint64>(0, size - 4096));
    QByteArray tail = f.readAll();
    // Progress lines that a child rewrites in place with a carriage return become separate lines,
    // so the latest one wins.
    tail.replace('\r', '\n');
    QString last;
    for (const QByteArray& line : tail.split('\n')) {
        QString text = QString::fromLocal8Bit(line);
        // Removes escape sequences such as ESC[1;31m so that only the words remain.
        text.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]")));
        text = text.trimmed();
        if (!text.isEmpty()) {
            last = text;
        }
    }
    return last;
}

}  // namespace

QString ExportProgressCaption(const ExportProgress& p) {
    QString caption = QStringLiteral("Vocalyre - book %1 of %2").arg(p.book).arg(p.books);
    // Part 0 means no chunk is being rendered yet, such as at the start of a book, so only the
    // book count is shown.
    if (p.part > 0) {
        caption += QStringLiteral(", part %1 of %2").arg(p.part).arg(p.parts);
    }
    // A negative value means there is no estimate yet, and the caption then leaves the time out.
    if (p.secondsLeft >= 0) {
        caption += " - " + TimeLeftText(p.secondsLeft);
    }
    return caption;
}

double SettleTimeLeft(double shown, double sinceShown, double estimate) {
    // A negative shown value means nothing has been shown yet, so the first estimate is taken as
    // it is.
    if (shown < 0) {
        return estimate;
    }
    const double counted = std::max(0.0, shown - sinceShown);
    // Counts the shown time down by the time since it was shown, then moves a quarter of the way
    // toward the new estimate. Example: shown 100 s, 10 s ago, estimate 50 s: counted is 90 s and
    // the result is 90 + 0.25 × (50 − 90) = 80 s.
    return counted + 0.25 * (estimate - counted);
}

QString TimeLeftText(qint64 seconds) {
    // Rounds to the nearest minute, with at least 1: 29 s gives 1, 89 s gives (89 + 30) / 60 = 1,
    // and 90 s gives 2.
    const qint64 minutes = std::max<qint64>(1, (seconds + 30) / 60);
    return QStringLiteral("about %1 min left").arg(minutes);
}

QString ExportTargetPath(const QString& book, bool option1, bool option2, const QString& text3) {
    const QString name = RemoveExtension(GetFileName(book));
    const QString folder = GetFolderName(book);
    QString target;
    // With option1 the MP3 goes into text3; otherwise, with option2, it goes beside the book;
    // otherwise it goes into the short form of the book's folder. The book's extension is always
    // replaced by .mp3.
    if (option1) {
        target = text3 + "/" + name + ".mp3";
    } else if (option2) {
        target = folder + "/" + name + ".mp3";
    } else {
        target = GetShortPath(folder) + "/" + name + ".mp3";
    }
    return NormalizeBackslashes(target);
}

ProcessEnd ConvertBookForExport(const QString& tempFolder, const QString& book,
                                ProcessCancel* cancel, const QString& text, int convertTimeout,
                                const QString& errorLog) {
    // An empty text path sends the converter's output to output.txt in tempFolder.
    return RunBoundedProcess(tempFolder + "/calibre/ebook-convert",
                             {book, text.isEmpty() ? tempFolder + "/output.txt" : text},
                             ConverterLimits(convertTimeout), cancel, errorLog);
}

int WAVToMP3(const QString& tempFolder, const QString& wav, const QString& mp3,
             ProcessCancel* cancel, const QString& errorLog) {
    int style = 0;
    return RunProcessAndWait(tempFolder + "/lame", {QStringLiteral("-h"), wav, mp3}, &style, cancel,
                             errorLog);
}

QString ChildFailureText(const QString& what, int exitCode) {
    if (exitCode < 0) {
        // Negative codes carry a start error: subtracting kStartErrorBase recovers the errno for
        // its message.
        return what + " could not be started: " + ErrnoText(exitCode - kStartErrorBase);
    }
    // Codes of 128 plus a signal number, the shell convention, are named by signal; for example,
    // 137 is signal 9.
    if (exitCode > 128 && exitCode < 128 + NSIG) {
        return what + " was ended: " + QString::fromLocal8Bit(::strsignal(exitCode - 128));
    }
    return what + " failed (exit code " + QString::number(exitCode) + ")";
}

AudioExport::AudioExport(ExportRequest request, ExportHooks hooks)
    : request_(std::move(request)), hooks_(std::move(hooks)) {
    // A count of zero or below means one encoder per ideal thread. The clamp below covers a count
    // that Qt cannot tell.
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
    // A cancel made after a stop starts out cancelled, so a child started late still ends.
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
        // The list is copied under the lock so that no Cancel runs while mutex_ is held.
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
    // Every waiter on wake_ checks stop_: encoders, the renderer waiting for the queue, and books
    // waiting in FinishBook.
    wake_.notify_all();
}

void AudioExport::StopAndWait() {
    Stop();
    // Without a started thread there is nothing to wait for.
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
    // The thread captures this, so the export must outlive it; the destructor's StopAndWait makes
    // sure of that. done is posted only while the context is alive and no stop has come, and the
    // check is repeated on the context's thread, because a stop may come between the post and its
    // delivery.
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
    // On the context's own thread fn runs at once, because waiting for a posted call there would
    // never end.
    if (QThread::currentThread() == context->thread()) {
        fn();
        return true;
    }
    struct CallState {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
    };
    // The state is shared so that the posted call can still mark it done after the caller has
    // given up on a stop.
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
        // Waiting in 10 ms steps lets the caller see a stop, because Stop does not notify this
        // condition variable.
        state->cv.wait_for(lock, std::chrono::milliseconds(10));
    }
    return true;
}

void AudioExport::WavMade() {
    const int now = ++liveWavs_;
    int peak = peakWavs_.load();
    // On failure compare_exchange_weak reloads peak, and the loop ends once peak is at least now,
    // so concurrent calls keep the highest count.
    while (now > peak && !peakWavs_.compare_exchange_weak(peak, now)) {
    }
}

void AudioExport::WavGone() {
    --liveWavs_;
}

void AudioExport::StartEncoders() {
    {
        std::lock_guard lock(mutex_);
        // Clears what a previous run left, so a new run starts with an empty queue that accepts
        // items.
        waitingWavs_.clear();
        noMoreWavs_ = false;
    }
    for (int i = 0; i < encoders_; ++i) {
        encoderThreads_.emplace_back([this] { EncoderLoop(); });
    }
}

void AudioExport::QueueWav(EncodeItem item) {
    {
        std::lock_guard lock(mutex_);
        waitingWavs_.push_back(std::move(item));
    }
    // notify_all is needed because wake_ is shared by different waiters; waking only one might
    // wake the wrong kind.
    wake_.notify_all();
}

void AudioExport::WaitUntilNoWavWaits() {
    std::unique_lock lock(mutex_);
    // The renderer starts the next chunk only once the queue is empty. Since only ExportBook
    // queues, at most one WAV ever waits, besides those being encoded and the one being rendered.
    wake_.wait(lock, [&] { return waitingWavs_.empty() || stop_->load(); });
}

void AudioExport::FinishEncoders() {
    {
        std::lock_guard lock(mutex_);
        noMoreWavs_ = true;
    }
    wake_.notify_all();
    // Joining first means no encoder can still take an item while the leftovers are collected.
    for (std::thread& th : encoderThreads_) {
        th.join();
    }
    encoderThreads_.clear();
    // After a stop, WAVs nobody encoded: their books end here (and are not reported).
    std::deque<EncodeItem> left;
    {
        std::lock_guard lock(mutex_);
        left.swap(waitingWavs_);
        cancels_.clear();
    }
    for (EncodeItem& item : left) {
        DeleteFileSafe(item.wav);
        WavGone();
        // Each leftover gives back its hold, so its book's count can reach zero and its folder is
        // removed.
        Release(item.job);
    }
}

void AudioExport::EncoderLoop() {
    for (;;) {
        EncodeItem item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !waitingWavs_.empty() || noMoreWavs_ || stop_->load(); });
            // After a stop, items stay in the queue for FinishEncoders to delete. With noMoreWavs_
            // set, the encoders keep taking items until the queue is empty.
            if (waitingWavs_.empty() || stop_->load()) {
                return;
            }
            item = std::move(waitingWavs_.front());
            waitingWavs_.pop_front();
        }
        // Taking the item may have emptied the queue, which WaitUntilNoWavWaits is waiting for.
        wake_.notify_all();  // the renderer may go on
        EncodePart(item);
        // Gives back the hold that ExportBook added for this part.
        Release(item.job);
    }
}

void AudioExport::EncodePart(EncodeItem& item) {
    BookJob& job = *item.job;
    // Parts are 1-based.
    const QString mp3 = job.mp3s[item.part - 1];
    bool failedAlready = false;
    {
        std::lock_guard lock(mutex_);
        // Once a book has a reason, its later parts are not encoded; only their WAVs are deleted.
        failedAlready = !job.reason.isEmpty();
    }
    if (!stop_->load() && !failedAlready) {
        auto cancel = NewCancel();
        const QString log = RemoveExtension(item.wav) + ".log";
        const int code = WAVToMP3(lame_, item.wav, mp3, cancel.get(), log);
        // A cancelled run or a stop is not counted as the book's failure.
        if (!cancel->Cancelled() && !stop_->load()) {
            // An encoder that fails (a full disk, a killed encoder) may leave part of a
            // file: only a clean exit with the file in place counts.
            if (code != 0) {
                QString reason = ChildFailureText(QStringLiteral("the encoder"), code);
                // Codes 1 to 127 are the encoder's own exits, not start errors or signals, so a
                // full disk is checked first and then the encoder's last log line.
                if (code > 0 && code < 128) {
                    if (DiskIsFull(mp3)) {
                        reason = ErrnoText(ENOSPC);
                    } else if (const QString said = LastLogLine(log); !said.isEmpty()) {
                        reason = "the encoder failed: " + said;
                    }
                }
                Fail(job, reason);
            } else if (!PathExists(mp3)) {
                Fail(job, QStringLiteral("the encoder made no MP3"));
            }
        }
        DeleteFileSafe(log);
    }
    DeleteFileSafe(item.wav);
    WavGone();
    if (!stop_->load()) {
        std::lock_guard lock(mutex_);
        const qint64 chars = job.partChars[item.part - 1];
        bookDoneChars_[job.k - 1] += chars;
        doneChars_ += chars;
    }
    if (hooks_.progressChanged && !stop_->load()) {
        ExportProgress p;
        {
            std::lock_guard lock(mutex_);
            // The position is read under the lock and Progress is called after the lock is
            // released, because Progress locks mutex_ itself and std::mutex cannot be locked
            // twice.
            p = {renderingBook_, static_cast<int>(request_.books.size()), renderingPart_,
                 renderingParts_};
        }
        p = Progress(p.book, p.part, p.parts);
        // reportMutex_ makes the hook calls from the encoder threads and the renderer run one at a
        // time.
        std::lock_guard report(reportMutex_);
        hooks_.progressChanged(p);
    }
}

void AudioExport::Fail(BookJob& job, const QString& reason) {
    std::lock_guard lock(mutex_);
    if (job.reason.isEmpty()) {
        // Only the first reason is kept; an empty one is replaced with a default.
        job.reason = reason.isEmpty() ? QStringLiteral("no MP3 was made") : reason;
    }
}

void AudioExport::Release(const std::shared_ptr<BookJob>& job) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        // Whichever thread gives back the last hold, the renderer or an encoder, finishes the book
        // on that thread.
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
            // Only earlier books are checked, indexed from 0 up to k - 2.
            for (int i = 0; i < job.k - 1; ++i) {
                if (!bookFinished_[i] && targets_[i] == job.target) {
                    return false;
                }
            }
            return true;
        });
    }
    // Checked again because a stop may come during the wait.
    if (reason.isEmpty() && !stop_->load()) {
        ErrorGuard guard(
            [&](const QString&, const QString&, int, const VbError& e) { Fail(job, e.Reason()); },
            QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
        guard.Step(122, [&] {
            // The parts joined into a file beside the target, which replaces the target
            // only when whole.
            // The tag goes in front while the MP3 is made beside the target.
            const QString made = JoinMp3PartsBeside(job.mp3s, job.target,
                                                    job.tagger ? job.tagger->Tag() : QByteArray());
            // The joined file is deleted if ReplaceTarget throws; on success the guard is
            // dismissed and the file stays as the target.
            auto removeMade = qScopeGuard([&] { DeleteFileSafe(made); });
            ReplaceTarget(made, job.target);
            removeMade.dismiss();
        });
    }
    // The book's folder with its text, chunks and parts is removed whether the book succeeded or
    // failed. The folder is empty when the book ended before its conversion.
    if (!job.folder.isEmpty()) {
        QDir(job.folder).removeRecursively();
    }
    if (stop_->load()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        // Read again because the join may have failed the book.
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
    }
    wake_.notify_all();  // a later book of the same target may go on
    std::lock_guard lock(reportMutex_);
    // Outcomes arrive in the order books finish; Run sorts them by book number.
    outcomes_.push_back(outcome);
    if (hooks_.bookDone) {
        hooks_.bookDone(outcome);
    }
}

ExportProgress AudioExport::Progress(int k, int part, int parts) {
    const int books = static_cast<int>(request_.books.size());
    ExportProgress p{k, books, part, parts};
    std::lock_guard lock(mutex_);
    p.booksDone = booksDone_;
    if (doneChars_ <= 0) {
        return p;  // nothing encoded yet: no speed to go by
    }
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Characters per byte of book, from the books cut so far, for those not yet cut.
    const double perByte = cutBookBytes_ > 0 ? double(cutChars_) / double(cutBookBytes_) : 0;
    double left = 0;
    for (int i = 0; i < books; ++i) {
        // Books not yet decided (skip_ -1) are still counted as work left.
        if (bookFinished_[i] || skip_[i] == 1) {
            continue;
        }
        const double chars =
            bookKnown_[i] ? double(bookChars_[i]) : perByte * double(bookBytes_[i]);
        left += std::max(0.0, chars - double(bookDoneChars_[i]));
    }
    // Characters left multiplied by the seconds per character so far. Example: 50000 characters
    // done in 100 s and 200000 left gives 400 s.
    const double raw = left * elapsed / double(doneChars_);
    shownLeft_ =
        SettleTimeLeft(shownLeft_, std::chrono::duration<double>(now - shownAt_).count(), raw);
    shownAt_ = now;
    p.secondsLeft = static_cast<qint64>(std::llround(shownLeft_));
    return p;
}

bool AudioExport::ShouldSkip(int k) {
    {
        std::lock_guard lock(mutex_);
        // skip_ holds -1 for not yet decided, 0 for export and 1 for skip. The cached answer keeps
        // RunBooks and the look-ahead in ExportBook in agreement.
        if (skip_[k - 1] >= 0) {
            return skip_[k - 1] == 1;
        }
    }
    bool skip = false;
    if (request_.skipExisting) {
        const QString book = request_.books[k - 1];
        const QFileInfo target(
            ExportTargetPath(book, request_.option1, request_.option2, request_.text3));
        // A book is skipped only when its target is a file newer than the book.
        skip = target.isFile() && target.lastModified() > QFileInfo(book).lastModified();
    }
    std::lock_guard lock(mutex_);
    skip_[k - 1] = skip ? 1 : 0;
    return skip;
}

std::unique_ptr<AudioExport::Conversion> AudioExport::StartConversion(int k,
                                                                      const QString& runFolder) {
    auto c = std::make_unique<Conversion>();
    c->k = k;
    c->folder = runFolder + "/book-" + QString::number(k);
    c->text = c->folder + "/output.txt";
    c->cancel = NewCancel();
    // An existing folder is accepted. Any other failure is stored as a start-error code, so
    // ExportBook describes it as a converter that could not be started.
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
    // The thread uses a raw pointer; the Conversion's destructor joins the thread before it is
    // freed.
    Conversion* raw = c.get();
    const int timeout = request_.convertTimeout;
    c->thread = std::thread([raw, t, book, timeout] {
        const QString log = raw->folder + "/converter.log";
        const ProcessEnd end =
            ConvertBookForExport(t, book, raw->cancel.get(), raw->text, timeout, log);
        raw->code = end.exitCode;
        raw->refused = ConverterBoundText(end, timeout);
        DeleteFileSafe(log);
    });
    return c;
}

QStringList AudioExport::Run() {
    inRun_ = true;
    // inRun_ is cleared on every return.
    const auto leaving = qScopeGuard([this] { inRun_ = false; });
    Prompts& prompts = *hooks_.prompts;
    ErrorGuard guard(prompts, QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    const QString t = request_.tempFolder;
    const int books = static_cast<int>(request_.books.size());
    failures_.clear();
    outcomes_.clear();
    // The per-book vectors are sized to the batch and reset on every Run.
    bookChars_.assign(books, 0);
    bookKnown_.assign(books, false);
    bookDoneChars_.assign(books, 0);
    bookFinished_.assign(books, false);
    skip_.assign(books, -1);
    bookBytes_.clear();
    targets_.clear();
    for (const QString& book : request_.books) {
        bookBytes_.push_back(QFileInfo(book).size());
        // Targets are computed up front so that FinishBook can wait on an earlier book with the
        // same target.
        targets_.push_back(
            ExportTargetPath(book, request_.option1, request_.option2, request_.text3));
    }
    started_ = std::chrono::steady_clock::now();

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
            // The reason is kept for failing every book, and the error is rethrown for the guard.
            throw;
        }
    });
    if (!work) {
        // Without a work folder the whole batch fails with that reason.
        return failEvery(whyNoFolder);
    }
    lame_ = work->Path();
    const QString lame = lame_ + "/lame";
    // Without the encoder each book fails with the encoder's start error.
    guard.Step(110, [&] {
        const QByteArray payload = LoadPayload(102);
        if (payload.isEmpty()) {
            throw VbError(ErrorNumber::FileNotFound,
                          QStringLiteral("The encoder is missing from the program"));
        }
        SaveBytesToFile(payload, lame);
        // The encoder is made executable by its owner only.
        QFile::setPermissions(
            lame, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    RunBooks(work->Path());

    QStringList failed;
    // After a stop the returned list stays empty.
    if (!stop_->load()) {
        std::lock_guard lock(reportMutex_);
        // The stable sort by book number puts the outcomes in book order, whatever order the books
        // finished in.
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
    // The work folder, which holds the encoder, is removed only here, after RunBooks has joined
    // the encoders.
    guard.Step(126, [&] { work.reset(); });
    return failed;
}

void AudioExport::RunBooks(const QString& runFolder) {
    const int books = static_cast<int>(request_.books.size());
    StartEncoders();
    // Carries a conversion started ahead from one book to the next.
    std::unique_ptr<Conversion> ahead;
    for (int k = 1; k <= books && !stop_->load(); ++k) {
        if (ShouldSkip(k)) {
            const QString book = request_.books[k - 1];
            Report({k, books, book,
                    ExportTargetPath(book, request_.option1, request_.option2, request_.text3),
                    BookOutcome::Result::Skipped, QString()});
            continue;
        }
        ExportBook(k, runFolder, ahead);
    }
    ahead.reset();  // a conversion started for a book the stop left out
    FinishEncoders();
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
    // The renderer's hold is given back on every return. If no part was queued, the book finishes
    // right here.
    const auto release = qScopeGuard([&] { Release(job); });

    std::optional<VoiceChoice> choice = hooks_.stepStarting(Progress(k, 0, 0));
    if (!choice || stop_->load()) {
        return;
    }
    // Nothing reads a path that is not a regular file: neither the tagger nor the converter.
    if (const QString problem = RegularFileProblem(book);
        problem == QLatin1String(kNotARegularFile)) {
        // A look-ahead conversion of this book is dropped; its destructor cancels it.
        if (ahead && ahead->k == k) {
            ahead.reset();
        }
        Fail(*job, problem);
        return;
    }
    job->tagger = std::make_unique<AudiobookTagger>(book, request_.tags);
    // The conversion started ahead is reused when it is for this book.
    if (!ahead || ahead->k != k) {
        ahead = StartConversion(k, runFolder);
    }
    std::unique_ptr<Conversion> conversion = std::move(ahead);
    // Waits until the converter has ended.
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
    // A start error or a signal is described as such. Otherwise a full disk is reported, and
    // failing that the book is called unreadable.
    if (conversion->code != 0 || !PathExists(text)) {
        const int code = conversion->code;
        Fail(*job, code < 0 || code > 128 ? ChildFailureText(QStringLiteral("the converter"), code)
                   : DiskIsFull(text)     ? ErrnoText(ENOSPC)
                                          : kConverterCannotRead);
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
    job->tagger->ChunksCut(text, n);
    {
        std::lock_guard lock(mutex_);
        // Cutting may have failed the book through cutGuard.
        if (!job->reason.isEmpty()) {
            return;
        }
    }
    job->mp3s = Mp3PartNames(job->folder, n);
    job->partChars.resize(static_cast<size_t>(n));
    qint64 chars = 0;
    for (int j = 1; j <= n; ++j) {
        // The chunk files' sizes in bytes are counted as characters for the progress.
        job->partChars[j - 1] = QFileInfo(ChunkFileName(text, j)).size();
        chars += job->partChars[j - 1];
    }
    {
        std::lock_guard lock(mutex_);
        bookChars_[k - 1] = chars;
        bookKnown_[k - 1] = true;
        cutChars_ += chars;
        cutBookBytes_ += bookBytes_[k - 1];
    }

    for (int j = 1; j <= n; ++j) {
        WaitUntilNoWavWaits();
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
        // The voice choice is asked for again at each part, so a change applies from the next
        // chunk.
        choice = hooks_.stepStarting(Progress(k, j, n));
        if (!choice || stop_->load()) {
            return;
        }
        const QString chunk = ChunkFileName(text, j);
        const QString wav = RemoveExtension(chunk) + ".wav";
        guard.Step(120, [&] { DeleteFileSafe(wav); });
        // Counted before rendering. WavGone balances it on each early exit below; otherwise the
        // encoder or FinishEncoders does.
        WavMade();
        const SaveToWavOutcome outcome =
            SaveToWAV(chunk, wav, *choice, job->tagger->WordObserver(j));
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
        job->tagger->ChunkRendered(j, wav);
        if (hooks_.chunkRendered) {
            hooks_.chunkRendered({k, books, j, n}, wav);
        }
        DeleteFileSafe(chunk);  // spoken: only its sound is needed now
        {
            std::lock_guard lock(mutex_);
            // The hold is added before queuing; an encoder that finished quickly could otherwise
            // bring the count to zero while the renderer still works on the book.
            ++job->holds;
        }
        QueueWav({job, j, wav});
    }
}

MsgAnswer ExportPrompts::Message(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons) {
    // Ok is returned when the call did not run because the export stopped.
    auto answer = std::make_shared<MsgAnswer>(MsgAnswer::Ok);
    Prompts* inner = &inner_;
    // Without an export the prompt is shown directly.
    if (!export_) {
        return inner_.Message(text, title, icon, buttons);
    }
    // The answer is shared so that the call can write it safely even if CallOnThread gave up on a
    // stop.
    export_->CallOnThread(context_.data(), [inner, answer, text, title, icon, buttons] {
        *answer = inner->Message(text, title, icon, buttons);
    });
    return *answer;
}

bool ExportPrompts::ShowOpen(FileDialogState& state) {
    // File dialogs and the other calls below go straight to the inner prompts, on the calling
    // thread.
    return inner_.ShowOpen(state);
}

bool ExportPrompts::ShowSave(FileDialogState& state) {
    return inner_.ShowSave(state);
}

QString ExportPrompts::BrowseForFolder(const QString& prompt, const QString& startFolder) {
    return inner_.BrowseForFolder(prompt, startFolder);
}

void ExportPrompts::OpenUrl(const QUrl& url) {
    inner_.OpenUrl(url);
}
