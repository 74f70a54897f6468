#pragma once
// A voice object: its own voice, rate and volume over the shared engine. It speaks to the
// sound device (asynchronously on a worker of its own, or synchronously) or, with a file
// stream set as its audio output, into that stream on the calling thread. Any thread may
// use it; a synchronous speak to the device must not run on the audio thread. Releasing
// it ends its speech at once.

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "app/VbError.h"
#include "speech/SpeechEngine.h"

class AudioPlayer;
class WavFileStream;

namespace SpeakFlags {
inline constexpr int Sync = 0;
inline constexpr int Async = 1;
inline constexpr int IsFileName = 4;
}  // namespace SpeakFlags

// A word as a voice speaks it: which of the voice's texts (the count of Speak calls before
// it), where the word lies in that text (UTF-16 units), and the voice's output sample at
// which its sound begins (into a file stream: counted from that Speak's first sample;
// to the device: counted like SamplesProduced).
struct WordMark {
    int item = 0;
    qsizetype position = 0;
    qsizetype length = 0;
    qint64 sample = 0;
};

class Voice : public QObject {
    Q_OBJECT

public:
    // Raises when the engine cannot be used.
    explicit Voice(QObject* parent = nullptr);
    ~Voice() override;

    // The engine's voice list, in the same order on every call.
    static QList<VoiceToken> GetVoices();

    void SetVoice(const VoiceToken& token);
    void SetVolume(int volume);  // 0 to 100
    void SetRate(int rate);      // -10 to 10
    int Volume() const { return volume_; }
    int Rate() const { return rate_; }

    // Hears every word as it is synthesized (on the synthesizing thread, before its
    // samples are written or queued); empty: none. Set it before speaking.
    void SetWordObserver(std::function<void(const WordMark&)> observer);

    // A file stream receives the speech instead of the device; nullptr returns to it.
    void SetAudioOutputStream(WavFileStream* stream);

    // Flags 0: returns when spoken; 1: queued behind earlier text, returns at once;
    // 4: text is the path of a text file (ISO-8859-1) whose contents are spoken, at once.
    // Raises "Class not registered" for a voice that cannot be loaded, and a clear error
    // when there is no sound device.
    void Speak(const QString& text, int flags);

    void Pause();
    void Resume();
    // Ends speech now, from any thread: queued text is dropped, and a speak into a file
    // stream stops at its next piece and raises, so the file is never completed. The
    // voice stays silent afterwards.
    void Stop();
    // 1 when all queued speech is finished; 2 while speaking or paused.
    int RunningState() const;

    // Device playback so far; 0 before any.
    qint64 ProcessedUSecs() const;
    // Samples the engine has produced for the device so far.
    qint64 SamplesProduced() const { return samplesProduced_; }
    // When the first samples reached the sound device (steady clock, ns); 0 before.
    qint64 FirstAudioNs() const;

    // Longest piece of text the engine speaks in one turn of the lock.
    static constexpr int kDevicePiece = 300;
    static constexpr int kFilePiece = 1000;

signals:
    // All queued speech has been played (emitted on the audio thread).
    void SpeechFinished();

private:
    SynthesisSettings Settings() const;
    void SpeakToStream(const QString& text, int item);
    void SpeakToDevice(const QString& text, int item, bool wait);
    void EnsurePlayer();
    AudioPlayer* Player() const;
    void WorkerLoop();
    void OnDrained();

    SpeechEngine& engine_;
    std::atomic<int> volume_{100};
    std::atomic<int> rate_{0};
    mutable std::mutex mutex_;  // guards everything below
    QByteArray voiceIdentifier_;
    WavFileStream* stream_ = nullptr;

    std::condition_variable wake_;
    std::condition_variable finished_;
    struct Queued {
        QString text;
        int item = 0;
    };
    std::deque<Queued> queue_;
    int nextItem_ = 0;
    std::function<void(const WordMark&)> wordObserver_;
    qsizetype frontPos_ = 0;
    bool busy_ = false;
    bool done_ = true;
    bool stop_ = false;
    std::atomic<bool> cancel_{false};
    std::atomic<qint64> samplesProduced_{0};
    std::unique_ptr<AudioPlayer> player_;
    std::thread worker_;
};
