/*
 * Plays pushed PCM through a QAudioSink that a SinkDriver owns on the shared audio thread.
 * Producers append sample blocks to the Shared queue under its mutex. A 10 ms timer on the audio
 * thread moves them into the sink as room frees up, publishes the play position and, once EndInput
 * has been called and everything has been heard, runs the drained callback a single time. The
 * paused flag, the position and the first-write time are atomics, so they are read without the
 * mutex. Calls that touch the sink are run on the audio thread and wait for it.
 */
#include "speech/AudioPlayer.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QCoreApplication>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>

#include "app/VbError.h"
#include "speech/SpeechEngine.h"

namespace {

// The thread every sink lives on; stopped before the application object goes away.
QThread* AudioThread() {
    // The lambda runs once. The post routine runs when the application object is destroyed, and
    // quits and joins this thread.
    static QThread* thread = [] {
        auto* t = new QThread();
        t->setObjectName(QStringLiteral("vocalyre-audio"));
        t->start();
        qAddPostRoutine([] {
            QThread* at = AudioThread();
            at->quit();
            at->wait();
        });
        return t;
    }();
    return thread;
}

qint64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Each 16-bit mono sample is 2 bytes, so 22,050 samples a second make 44,100 bytes a second.
constexpr qint64 kBytesPerSecond = SpeechEngine::kSampleRate * 2;

}  // namespace

struct AudioPlayer::Shared {
    mutable std::mutex mutex;
    std::deque<QByteArray> queue;
    qint64 queuedBytes = 0;
    // frontOffset holds the bytes of the front block already handed to the sink.
    qsizetype frontOffset = 0;
    bool inputEnded = false;
    // This makes sure the drained callback is reported once per stretch of input; BeginInput
    // clears it.
    bool drainedReported = false;
    std::function<void()> onDrained;

    std::atomic<bool> paused{false};
    std::atomic<qint64> processedUSecs{0};
    std::atomic<qint64> firstWriteNs{0};
};

namespace {

// Lives on the audio thread: owns the sink and feeds it from the shared queue.
class SinkDriver : public QObject {
public:
    explicit SinkDriver(std::shared_ptr<AudioPlayer::Shared> shared)
        : shared_(std::move(shared)), timer_(this) {}

    // Runs on the audio thread. Returns an error text, empty on success.
    QString Open() {
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            return QStringLiteral("No sound output device is available.");
        }
        QAudioFormat format;
        format.setSampleRate(SpeechEngine::kSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (!device.isFormatSupported(format)) {
            return "The sound device " + device.description() +
                   " cannot play 22,050 Hz 16-bit mono audio.";
        }
        sink_ = new QAudioSink(device, format, this);
        // A quarter second of audio is 11,025 bytes.
        sink_->setBufferSize(static_cast<qsizetype>(kBytesPerSecond / 4));
        io_ = sink_->start();
        if (io_ == nullptr || sink_->error() != QAudio::NoError) {
            return "The sound device " + device.description() + " could not be opened.";
        }
        connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.start(10);
        return {};
    }

    void Stop() {
        timer_.stop();
        if (sink_ != nullptr) {
            sink_->stop();
        }
    }

    void Suspend() {
        if (sink_ != nullptr) {
            sink_->suspend();
        }
    }

    void Resume() {
        if (sink_ != nullptr) {
            sink_->resume();
        }
        Wake();
    }

    // Feeding stops while there is nothing to play; new input starts it again.
    void Wake() {
        // The timer may have been stopped by a drain. start() without an argument keeps the 10 ms
        // interval.
        if (sink_ != nullptr && !timer_.isActive()) {
            timer_.start();
        }
        Tick();
    }

    // Hands queued audio to the sink as room frees up, then reports a drained queue.
    void Tick() {
        if (sink_ == nullptr) {
            return;
        }
        // For example, 44,100 bytes written are 1,000,000 µs.
        const qint64 writtenUSecs = written_ * 1000000 / kBytesPerSecond;
        // The position counts this player's samples only: silence a server plays while it
        // waits for more input is no part of the stream, so the position never passes what
        // has been handed over (PulseAudio stops its clock there; another server may not).
        const qint64 processed = sink_->processedUSecs();
        // The gap only grows. If 1 s has been written but the sink reports 1.2 s, 0.2 s is taken
        // as silence and subtracted from then on.
        gapUSecs_ = std::max(gapUSecs_, processed - writtenUSecs);
        shared_->processedUSecs = processed - gapUSecs_;
        // While paused, the position is still refreshed but nothing more is written.
        if (shared_->paused) {
            return;
        }
        qint64 room = sink_->bytesFree();
        std::function<void()> drained;
        {
            std::lock_guard<std::mutex> lock(shared_->mutex);
            while (room > 0 && !shared_->queue.empty()) {
                QByteArray& front = shared_->queue.front();
                const qint64 n = std::min<qint64>(room, front.size() - shared_->frontOffset);
                const qint64 written = io_->write(front.constData() + shared_->frontOffset, n);
                // A write of zero bytes means the sink has no more room just now.
                if (written <= 0) {
                    break;
                }
                if (shared_->firstWriteNs == 0) {
                    shared_->firstWriteNs = NowNs();
                }
                written_ += written;
                room -= written;
                shared_->queuedBytes -= written;
                shared_->frontOffset += written;
                if (shared_->frontOffset >= front.size()) {
                    shared_->queue.pop_front();
                    shared_->frontOffset = 0;
                }
            }
            const qint64 allWrittenUSecs = written_ * 1000000 / kBytesPerSecond;
            // The audio counts as heard once the sink is idle or the position has reached
            // everything written.
            const bool played =
                sink_->state() == QAudio::IdleState || shared_->processedUSecs >= allWrittenUSecs;
            if (shared_->inputEnded && shared_->queue.empty() && played &&
                !shared_->drainedReported) {
                shared_->drainedReported = true;
                drained = shared_->onDrained;
                // With the timer stopped, the driver does no work until Wake runs again.
                timer_.stop();
            }
        }
        // The callback is copied under the lock and called after the lock is released, so the
        // callback may call back into the player without blocking on the mutex.
        if (drained) {
            drained();
        }
    }

private:
    std::shared_ptr<AudioPlayer::Shared> shared_;
    QTimer timer_;
    QAudioSink* sink_ = nullptr;
    QIODevice* io_ = nullptr;
    qint64 written_ = 0;
    qint64 gapUSecs_ = 0;
};

// Runs fn on the audio thread and waits for it.
template <typename Fn>
void OnAudioThread(QObject* context, Fn fn) {
    // Once the audio thread has stopped (the application is going), its objects are
    // handled from here.
    if (QThread::currentThread() == AudioThread() || !AudioThread()->isRunning()) {
        // A blocking queued call from the audio thread itself would wait on its own event loop
        // forever. Once the thread has stopped, a queued call would never run, so fn is run
        // directly.
        fn();
        return;
    }
    QMetaObject::invokeMethod(context, fn, Qt::BlockingQueuedConnection);
}

}  // namespace

// The driver is built here and moved to the audio thread before Open, so the sink and the timer
// are created on that thread. On failure the driver is stopped and deleted there, and no driver_
// is kept.
AudioPlayer::AudioPlayer() : shared_(std::make_shared<Shared>()) {
    auto* driver = new SinkDriver(shared_);
    driver->moveToThread(AudioThread());
    QString problem;
    OnAudioThread(driver, [&] { problem = driver->Open(); });
    if (!problem.isEmpty()) {
        OnAudioThread(driver, [&] {
            driver->Stop();
            delete driver;
        });
        throw VbError(ErrorNumber::InvalidProcedureCall, problem, QStringLiteral("AudioPlayer"));
    }
    driver_ = driver;
}

// The callback is cleared first, so a Tick that runs after this point finds no callback to call.
AudioPlayer::~AudioPlayer() {
    auto* driver = static_cast<SinkDriver*>(driver_);
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->onDrained = nullptr;
    }
    OnAudioThread(driver, [&] {
        driver->Stop();
        delete driver;
    });
}

// The samples are copied into the queue, so the caller's buffer may be reused. Push does not wake
// the driver: the running timer picks the data up, or BeginInput's Wake restarts feeding after a
// drain.
void AudioPlayer::Push(const int16_t* samples, int count) {
    if (count <= 0) {
        return;
    }
    QByteArray bytes(reinterpret_cast<const char*>(samples), count * 2);
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->queuedBytes += bytes.size();
    shared_->queue.push_back(std::move(bytes));
}

void AudioPlayer::BeginInput() {
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        shared_->inputEnded = false;
        shared_->drainedReported = false;
    }
    auto* driver = static_cast<SinkDriver*>(driver_);
    // This call is queued without waiting, so the caller does not block on the audio thread.
    QMetaObject::invokeMethod(
        driver, [driver] { driver->Wake(); }, Qt::QueuedConnection);
}

void AudioPlayer::EndInput() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // The drain is reported by a later Tick, once the queue is empty and has been played.
    shared_->inputEnded = true;
}

void AudioPlayer::SetOnDrained(std::function<void()> onDrained) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->onDrained = std::move(onDrained);
}

qint64 AudioPlayer::PendingBytes() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    // This counts only bytes still queued here, not bytes already buffered in the sink.
    return shared_->queuedBytes;
}

void AudioPlayer::Pause() {
    // The flag is set before the sink is suspended, so a Tick in between writes nothing.
    shared_->paused = true;
    auto* driver = static_cast<SinkDriver*>(driver_);
    OnAudioThread(driver, [driver] { driver->Suspend(); });
}

void AudioPlayer::Resume() {
    shared_->paused = false;
    auto* driver = static_cast<SinkDriver*>(driver_);
    OnAudioThread(driver, [driver] { driver->Resume(); });
}

qint64 AudioPlayer::ProcessedUSecs() const {
    return shared_->processedUSecs;
}

qint64 AudioPlayer::FirstWriteNs() const {
    return shared_->firstWriteNs;
}
