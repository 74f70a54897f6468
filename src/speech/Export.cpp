#include "speech/Export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <tuple>

#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/VbError.h"
#include "speech/AudiobookTagger.h"
#include "speech/Chunking.h"
#include "speech/Mp3Join.h"
#include "text/ProcessRunner.h"
#include "text/ToolSet.h"

namespace {

// A new empty file beside target, made by us (never someone's link), with the
// permissions a new file gets here, or the target's own when it exists.
QString CreateFileBeside(const QString& target) {
    const QString folder = GetFolderName(target);
    const QString name = GetFileName(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = folder + "." + name + "." +
                                  QString::number(QRandomGenerator::global()->generate(), 36) +
                                  ".part";
        const QByteArray native = QFile::encodeName(candidate);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) {
                continue;
            }
            throw ErrorFromErrno(errno, "Cannot create " + candidate);
        }
        struct stat st {};
        if (::stat(QFile::encodeName(target).constData(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::fchmod(fd, st.st_mode & 07777);
        }
        ::close(fd);
        return candidate;
    }
    throw VbError(ErrorNumber::PathFileAccess, "Cannot create a file beside " + target);
}

void ReplaceTarget(const QString& made, const QString& target) {
    if (::rename(QFile::encodeName(made).constData(), QFile::encodeName(target).constData()) != 0) {
        const int err = errno;
        DeleteFileSafe(made);
        throw ErrorFromErrno(err, "Cannot write " + target);
    }
}

}  // namespace

QString ExportProgressCaption(const ExportProgress& p) {
    QString caption = QStringLiteral("Vocalyre - book %1 of %2").arg(p.book).arg(p.books);
    if (p.part > 0) {
        caption += QStringLiteral(", part %1 of %2").arg(p.part).arg(p.parts);
    }
    return caption;
}

QString ExportTargetPath(const QString& book, bool option1, bool option2, const QString& text3) {
    const QString name = RemoveExtension(GetFileName(book));
    const QString folder = GetFolderName(book);
    QString target;
    if (option1) {
        target = text3 + "/" + name + ".mp3";
    } else if (option2) {
        target = folder + "/" + name + ".mp3";
    } else {
        target = GetShortPath(folder) + "/" + name + ".mp3";
    }
    return NormalizeBackslashes(target);
}

void ConvertBookForExport(const QString& tempFolder, const QString& book, ProcessCancel* cancel) {
    int style = 0;
    RunProcessAndWait(tempFolder + "/calibre/ebook-convert", {book, tempFolder + "/output.txt"},
                      &style, cancel);
}

int WAVToMP3(const QString& tempFolder, const QString& wav, const QString& mp3,
             ProcessCancel* cancel) {
    int style = 0;
    return RunProcessAndWait(tempFolder + "/lame", {QStringLiteral("-h"), wav, mp3}, &style,
                             cancel);
}

AudioExport::AudioExport(ExportRequest request, ExportHooks hooks)
    : request_(std::move(request)), hooks_(std::move(hooks)) {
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
    wake_.notify_all();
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

void AudioExport::StartEncoders(std::vector<Part>& parts) {
    {
        std::lock_guard lock(mutex_);
        waitingWavs_.clear();
        noMoreWavs_ = false;
    }
    for (int i = 0; i < encoders_; ++i) {
        encoderThreads_.emplace_back([this, &parts] { EncoderLoop(&parts); });
    }
}

void AudioExport::QueueWav(int j, const QString& wav) {
    {
        std::lock_guard lock(mutex_);
        waitingWavs_.emplace_back(j, wav);
    }
    wake_.notify_all();
}

void AudioExport::WaitUntilNoWavWaits() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return waitingWavs_.empty() || stop_->load(); });
}

void AudioExport::FinishEncoders() {
    {
        std::lock_guard lock(mutex_);
        noMoreWavs_ = true;
    }
    wake_.notify_all();
    for (std::thread& th : encoderThreads_) {
        th.join();
    }
    encoderThreads_.clear();
    std::lock_guard lock(mutex_);
    cancels_.clear();
}

void AudioExport::EncoderLoop(std::vector<Part>* parts) {
    const QString temp = request_.tempFolder;
    for (;;) {
        int j = 0;
        QString wav;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return !waitingWavs_.empty() || noMoreWavs_ || stop_->load(); });
            if (waitingWavs_.empty()) {
                return;
            }
            std::tie(j, wav) = waitingWavs_.front();
            waitingWavs_.pop_front();
        }
        wake_.notify_all();  // the renderer may go on
        Part& part = (*parts)[static_cast<size_t>(j - 1)];
        bool ok = false;
        if (!stop_->load()) {
            auto cancel = NewCancel();
            int code = -1;
            try {
                code = WAVToMP3(temp, wav, part.mp3, cancel.get());
            } catch (...) {
                code = -1;
            }
            // An encoder that fails (a full disk, a killed encoder) may leave part of a
            // file: only a clean exit with the file in place counts.
            ok = code == 0 && !cancel->Cancelled() && PathExists(part.mp3);
        }
        DeleteFileSafe(wav);
        WavGone();
        {
            std::lock_guard lock(mutex_);
            part.ok = ok;
        }
    }
}

QStringList AudioExport::Run() {
    inRun_ = true;
    const auto leaving = qScopeGuard([this] { inRun_ = false; });
    Prompts& prompts = *hooks_.prompts;
    ErrorGuard guard(prompts, QStringLiteral("Form1"), QStringLiteral("PushButton8_Click"));
    const QString t = request_.tempFolder;
    QStringList failed;
    if (t.isEmpty()) {
        return request_.books;  // no trusted working folder: no program is run
    }
    const QString lame = t + "/lame";
    guard.Step(110, [&] {
        if (!PathExists(lame)) {
            const QByteArray payload = LoadPayload(102);
            if (payload.isEmpty()) {
                throw VbError(ErrorNumber::FileNotFound,
                              QStringLiteral("The encoder is missing from the program"));
            }
            SaveBytesToFile(payload, lame);
        }
        QFile::setPermissions(
            lame, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    });

    const int books = static_cast<int>(request_.books.size());
    failures_.clear();
    for (int k = 1; k <= books && !stop_->load(); ++k) {
        const QString book = request_.books[k - 1];
        BookOutcome outcome{k, books, book, QString(), BookOutcome::Result::Saved, QString()};
        if (request_.skipExisting) {
            outcome.target =
                ExportTargetPath(book, request_.option1, request_.option2, request_.text3);
            const QFileInfo target(outcome.target);
            if (target.isFile() && target.lastModified() > QFileInfo(book).lastModified()) {
                outcome.result = BookOutcome::Result::Skipped;
                if (hooks_.bookDone) {
                    hooks_.bookDone(outcome);
                }
                continue;
            }
        }
        const bool saved = ExportBook(k, guard);
        if (stop_->load()) {
            break;
        }
        if (!saved) {
            failed << book;
            outcome.result = BookOutcome::Result::Failed;
            outcome.reason = QStringLiteral("no MP3 was made");
            failures_.push_back({book, outcome.reason});
        }
        if (hooks_.bookDone) {
            hooks_.bookDone(outcome);
        }
    }
    guard.Step(126, [&] { DeleteFileSafe(lame); });
    if (stop_->load()) {
        // Whatever the stop interrupted is gone; nothing half-made stays in T.
        DeleteFileSafe(t + "/output.txt");
    }
    return failed;
}

bool AudioExport::ExportBook(int k, ErrorGuard& guard) {
    const QString t = request_.tempFolder;
    const QString book = request_.books[k - 1];
    const int books = static_cast<int>(request_.books.size());
    guard.Step(112, [&] { DeleteFileSafe(t + "/output.wav"); });
    std::optional<VoiceChoice> choice = hooks_.stepStarting({k, books, 0, 0});
    if (!choice || stop_->load()) {
        return false;
    }
    AudiobookTagger tagger(book, request_.tags);
    const QString text = t + "/output.txt";
    guard.Step(114, [&] {
        // A text left by an earlier, interrupted run must never pass for this book's.
        DeleteFileSafe(text);
        auto cancel = NewCancel();
        ConvertBookForExport(t, book, cancel.get());
    });
    if (stop_->load()) {
        return false;
    }
    bool converted = false;
    guard.Step(116, [&] { converted = PathExists(text); });
    if (!converted) {
        return false;
    }
    QString target;
    guard.Step(118, [&] {
        target = ExportTargetPath(book, request_.option1, request_.option2, request_.text3);
    });
    int n = 0;
    {
        ErrorGuard cutGuard(*hooks_.prompts, QStringLiteral("Speak"),
                            QStringLiteral("CutTextFileFSO"));
        n = CutTextFileFSO(text, choice->rate, cutGuard);
    }
    if (n < 1 || target.isEmpty()) {
        return false;
    }
    tagger.ChunksCut(text, n);

    const QStringList mp3s = Mp3PartNames(t, n);
    std::vector<Part> parts(static_cast<size_t>(n));
    for (int j = 1; j <= n; ++j) {
        parts[j - 1].mp3 = mp3s[j - 1];
    }
    QString singleTemp;
    StartEncoders(parts);
    bool ok = RenderAndEncode(k, n, target, guard, parts, singleTemp, tagger);
    FinishEncoders();
    for (const Part& p : parts) {
        ok = ok && p.ok;
    }
    if (ok && !stop_->load()) {
        const QByteArray tag = tagger.Tag();
        if (n == 1 && tag.isEmpty()) {
            ok = guard.Step(122, [&] { ReplaceTarget(singleTemp, target); });
        } else {
            // The tag goes in front while the MP3 is made beside the target, so the
            // target still only ever appears whole.
            const QStringList sources = n == 1 ? QStringList{singleTemp} : mp3s;
            ok = guard.Step(122, [&] { JoinMp3Parts(sources, target, tag); });
        }
    }
    guard.Step(124, [&] {
        if (n > 1) {
            for (const Part& p : parts) {
                DeleteFileSafe(p.mp3);
            }
        }
        if (!singleTemp.isEmpty() && PathExists(singleTemp)) {
            DeleteFileSafe(singleTemp);  // only when it never became the target
        }
    });
    return ok && !stop_->load();
}

bool AudioExport::RenderAndEncode(int k, int n, const QString& target, ErrorGuard& guard,
                                  std::vector<Part>& parts, QString& singleTemp,
                                  AudiobookTagger& tagger) {
    const QString t = request_.tempFolder;
    const int books = static_cast<int>(request_.books.size());
    for (int j = 1; j <= n; ++j) {
        WaitUntilNoWavWaits();
        if (stop_->load()) {
            return false;
        }
        const std::optional<VoiceChoice> choice = hooks_.stepStarting({k, books, j, n});
        if (!choice || stop_->load()) {
            return false;
        }
        const QString chunk = ChunkFileName(t + "/output.txt", j);
        const QString wav = RemoveExtension(chunk) + ".wav";
        guard.Step(120, [&] { DeleteFileSafe(wav); });
        WavMade();
        const SaveToWavOutcome outcome = SaveToWAV(chunk, wav, *choice, tagger.WordObserver(j));
        if (stop_->load()) {
            DeleteFileSafe(wav);
            WavGone();
            return false;
        }
        if (!outcome.Ok()) {
            ShowSaveToWavOutcome(*hooks_.prompts, hooks_.appTitle, outcome);
        }
        if (!PathExists(wav)) {
            // The book would miss this chunk's words: it gets no MP3 at all.
            WavGone();
            return false;
        }
        tagger.ChunkRendered(j, wav);
        if (n == 1) {
            if (!guard.Step(120, [&] { singleTemp = CreateFileBeside(target); })) {
                DeleteFileSafe(wav);
                WavGone();
                return false;
            }
            parts[0].mp3 = singleTemp;
        } else {
            DeleteFileSafe(parts[j - 1].mp3);
        }
        if (hooks_.chunkRendered) {
            hooks_.chunkRendered({k, books, j, n}, wav);
        }
        QueueWav(j, wav);
    }
    return true;
}

MsgAnswer ExportPrompts::Message(const QString& text, const QString& title, MsgIcon icon,
                                 MsgButtons buttons) {
    auto answer = std::make_shared<MsgAnswer>(MsgAnswer::Ok);
    Prompts* inner = &inner_;
    if (!export_) {
        return inner_.Message(text, title, icon, buttons);
    }
    export_->CallOnThread(context_.data(), [inner, answer, text, title, icon, buttons] {
        *answer = inner->Message(text, title, icon, buttons);
    });
    return *answer;
}

bool ExportPrompts::ShowOpen(FileDialogState& state) {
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
