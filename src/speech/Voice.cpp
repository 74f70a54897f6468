/*
 * Sends text one of two ways, both cut into pieces by PieceEnd. Into a file stream, it is spoken
 * on the calling thread. To the device, it is queued for a worker thread that synthesizes only
 * while the player holds less than kAheadBytes. mutex_ guards the queue and flags, but the worker
 * drops it while a piece is synthesized. The player's drained call-back then sets done_, wakes
 * synchronous speakers and emits SpeechFinished. Word events arrive relative to their piece and
 * are moved to text positions and voice-wide sample counts before the observer hears them.
 */
#include "speech/Voice.h"

#include <QFile>
#include <chrono>

#include "speech/AudioPlayer.h"
#include "speech/WavFileStream.h"

namespace {
// Audio synthesized ahead of the sound device; small, so a rate or volume change is
// heard soon after it is made.
constexpr qint64 kAheadBytes = SpeechEngine::kSampleRate * 2;
// The first piece of a reading is kept short so sound starts quickly.
constexpr int kFirstDevicePiece = 120;
}  // namespace

// SpeechEngine::Instance raises when the library cannot start, so a Voice is never built without a
// working engine.
Voice::Voice(QObject* parent) : QObject(parent), engine_(SpeechEngine::Instance()) {}

// stop_ ends the worker loop and releases any synchronous waiter. cancel_ makes the running sink
// return false, so the engine stops the current piece.
Voice::~Voice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        cancel_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    finished_.notify_all();
    // The worker exists only once EnsurePlayer has run; it is joined before the player goes
    // because it pushes into player_.
    if (worker_.joinable()) {
        worker_.join();
    }
    player_.reset();
}

QList<VoiceToken> Voice::GetVoices() {
    return SpeechEngine::Instance().Voices();
}

void Voice::SetVoice(const VoiceToken& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    voiceIdentifier_ = token.identifier;
}

// volume_ and rate_ are atomics read by Settings without the lock, so a change applies from the
// next piece synthesized.
void Voice::SetVolume(int volume) {
    if (volume < 0 || volume > 100) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      "The volume must lie between 0 and 100, not " + QString::number(volume) + ".",
                      QStringLiteral("Voice"));
    }
    volume_ = volume;
}

void Voice::SetRate(int rate) {
    if (rate < -10 || rate > 10) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      "The rate must lie between -10 and 10, not " + QString::number(rate) + ".",
                      QStringLiteral("Voice"));
    }
    rate_ = rate;
}

void Voice::SetWordObserver(std::function<void(const WordMark&)> observer) {
    std::lock_guard<std::mutex> lock(mutex_);
    wordObserver_ = std::move(observer);
}

void Voice::SetAudioOutputStream(WavFileStream* stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    stream_ = stream;
}

// Called again for every piece, so a voice, rate or volume change is picked up at the next piece
// boundary.
SynthesisSettings Voice::Settings() const {
    SynthesisSettings s;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.voiceIdentifier = voiceIdentifier_;
    }
    s.rate = rate_;
    s.volume = volume_;
    return s;
}

void Voice::Speak(const QString& text, int flags) {
    QString spoken = text;
    if (flags & SpeakFlags::IsFileName) {
        QFile file(text);
        if (!file.open(QIODevice::ReadOnly)) {
            throw VbError(ErrorNumber::FileNotFound,
                          "Cannot read the text file " + text + ": " + file.errorString(),
                          QStringLiteral("Voice"));
        }
        spoken = QString::fromUtf8(file.readAll());  // chunk files are UTF-8
    }
    // The voice is loaded under the engine lock before anything is queued or written, so a bad
    // voice raises here and uses up no item number.
    engine_.CheckVoice(Settings().voiceIdentifier);
    bool toStream = false;
    int item = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        toStream = stream_ != nullptr;
        // Items count only the Speak calls that passed the voice check: the first accepted text is
        // item 0.
        item = nextItem_++;
    }
    if (toStream) {
        SpeakToStream(spoken, item);
    } else {
        // A file name is always spoken synchronously, even when Async is also set.
        const bool wait = (flags & SpeakFlags::Async) == 0 || (flags & SpeakFlags::IsFileName);
        SpeakToDevice(spoken, item, wait);
    }
}

void Voice::SpeakToStream(const QString& text, int item) {
    WavFileStream* stream = nullptr;
    std::function<void(const WordMark&)> observer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stream = stream_;
        observer = wordObserver_;
    }
    std::optional<VbError> writeError;
    qint64 written = 0;
    // written totals samples across all pieces of this call; each piece's word sink captures it as
    // its starting offset.
    const PcmSink sink = [&](const int16_t* samples, int count) {
        // Nothing may be thrown through the library: keep the failure and stop the piece.
        try {
            stream->Write(samples, count);
        } catch (const VbError& e) {
            writeError = e;
            return false;
        }
        written += count;
        return !cancel_;
    };
    for (qsizetype pos = 0; pos < text.size() && !cancel_;) {
        const qsizetype end = SpeechEngine::PieceEnd(text, pos, kFilePiece);
        WordSink words;
        if (observer) {
            // For example, a piece starting at text position 1000 after 50000 samples: a word at
            // piece position 3, sample 200 becomes position 1003, sample 50200.
            words = [&observer, item, pos, pieceStart = written](const WordEvent& w) {
                observer({item, pos + w.position, w.length, pieceStart + w.sample});
            };
        }
        engine_.Synthesize(text.mid(pos, end - pos), Settings(), sink, words);
        // Stream errors are kept inside the sink and raised only here, after the library has
        // returned.
        if (writeError) {
            throw *writeError;
        }
        pos = end;
    }
    // A Stop during the loop ends this call with an error instead of a normal return.
    if (cancel_) {
        throw VbError(ErrorNumber::InvalidProcedureCall, QStringLiteral("The speech was stopped."),
                      QStringLiteral("Voice"));
    }
}

// Runs with mutex_ held. The player is made before the worker starts because WorkerLoop reads
// player_ at once.
void Voice::EnsurePlayer() {
    if (player_) {
        return;
    }
    player_ = std::make_unique<AudioPlayer>();
    player_->SetOnDrained([this] { OnDrained(); });
    worker_ = std::thread([this] { WorkerLoop(); });
}

void Voice::SpeakToDevice(const QString& text, int item, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    EnsurePlayer();
    player_->BeginInput();
    queue_.push_back({text, item});
    // Cleared under the lock so a waiter stays blocked until OnDrained finds the queue empty and
    // the worker idle.
    done_ = false;
    wake_.notify_all();
    if (wait) {
        finished_.wait(lock, [&] { return done_ || stop_; });
    }
}

void Voice::WorkerLoop() {
    // Only the first non-blank piece this worker ever speaks uses the short kFirstDevicePiece
    // length; after that every piece uses kDevicePiece.
    bool first = true;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (queue_.empty()) {
            wake_.wait(lock);
            continue;
        }
        // The player sends no wake-up as it drains, so the worker polls every 10 ms until the
        // buffered audio falls below the limit.
        if (player_->PendingBytes() >= kAheadBytes) {
            // The audio thread drains the queue; look again shortly.
            wake_.wait_for(lock, std::chrono::milliseconds(10));
            continue;
        }
        const QString& front = queue_.front().text;
        const int item = queue_.front().item;
        const qsizetype pieceStart = frontPos_;
        // Copied under the lock, so a SetWordObserver call during synthesis cannot change the
        // observer a piece is using.
        const std::function<void(const WordMark&)> observer = wordObserver_;
        const qsizetype end =
            SpeechEngine::PieceEnd(front, frontPos_, first ? kFirstDevicePiece : kDevicePiece);
        const QString piece = front.mid(frontPos_, end - frontPos_);
        frontPos_ = end;
        // A text fully cut into pieces leaves the queue here, before synthesis, and the next text
        // starts at position 0.
        if (frontPos_ >= front.size()) {
            queue_.pop_front();
            frontPos_ = 0;
        }
        // Keeps OnDrained from reporting completion while this piece is being synthesized with the
        // lock released and the queue possibly empty.
        busy_ = true;
        lock.unlock();
        // Blank pieces, such as the spaces after a final sentence end, are skipped without calling
        // the engine.
        if (!piece.trimmed().isEmpty()) {
            first = false;
            const SynthesisSettings settings = Settings();
            WordSink words;
            if (observer) {
                words = [&observer, item, pieceStart,
                         sampleBase = samplesProduced_.load()](const WordEvent& w) {
                    observer({item, pieceStart + w.position, w.length, sampleBase + w.sample});
                };
            }
            try {
                engine_.Synthesize(
                    piece, settings,
                    [this](const int16_t* samples, int count) {
                        player_->Push(samples, count);
                        samplesProduced_ += count;
                        return !cancel_.load();
                    },
                    words);
            } catch (const VbError&) {
                // The voice was checked when the text was queued; a later failure ends
                // this text rather than the program.
            }
        }
        lock.lock();
        busy_ = false;
        // Input ends only when no text is left queued; a later SpeakToDevice begins input again.
        if (queue_.empty()) {
            player_->EndInput();
        }
    }
}

void Voice::OnDrained() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Any queued text, a piece in progress or a stopping voice means this drain is not the end
        // of the speech.
        if (!queue_.empty() || busy_ || stop_) {
            return;
        }
        done_ = true;
    }
    finished_.notify_all();
    // Emitted after the lock is released, on the audio thread that called back.
    emit SpeechFinished();
}

AudioPlayer* Voice::Player() const {
    // The player is made once and kept until the voice goes. Pausing and resuming wait for
    // the audio thread, so they run without the lock that the drained call-back takes.
    std::lock_guard<std::mutex> lock(mutex_);
    return player_.get();
}

void Voice::Pause() {
    if (AudioPlayer* player = Player()) {
        player->Pause();
    }
}

void Voice::Resume() {
    if (AudioPlayer* player = Player()) {
        player->Resume();
    }
}

void Voice::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancel_ = true;
        // stop_ is not set, so the worker keeps running. frontPos_ is reset so a later text starts
        // from its beginning.
        queue_.clear();
        frontPos_ = 0;
    }
    wake_.notify_all();
}

int Voice::RunningState() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // done_ starts true, so a voice that has never spoken reports 1.
    return done_ ? 1 : 2;
}

qint64 Voice::ProcessedUSecs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return player_ ? player_->ProcessedUSecs() : 0;
}

qint64 Voice::FirstAudioNs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return player_ ? player_->FirstWriteNs() : 0;
}
