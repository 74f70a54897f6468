#pragma once
// Plays PCM from the engine (22,050 Hz, 16-bit, mono) on the default sound device through
// a QAudioSink. Every sink lives on one audio thread of its own, so a player can be fed,
// paused and resumed from any thread and playback never waits for the window.

#include <QObject>
#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class AudioPlayer {
public:
    // Opens the default output. Raises when there is no sound device or it cannot be
    // opened; never waits for one to appear.
    AudioPlayer();
    // Stops playback at once.
    ~AudioPlayer();
    AudioPlayer(const AudioPlayer&) = delete;
    AudioPlayer& operator=(const AudioPlayer&) = delete;

    // Queues samples behind those already queued.
    void Push(const int16_t* samples, int count);
    // More input will follow / no more input for now: once all queued audio has been
    // played the drained callback runs (on the audio thread).
    void BeginInput();
    void EndInput();
    void SetOnDrained(std::function<void()> onDrained);

    // Bytes queued here and not yet handed to the sink.
    qint64 PendingBytes() const;

    // Suspends the sink at once; Resume continues where it stopped.
    void Pause();
    void Resume();

    // Microseconds of this player's audio the sink has played so far: the position in the
    // pushed samples of what is being heard now (samples pushed but still buffered in the
    // sink are not counted). It holds still while paused and while the queue runs dry, and
    // is refreshed every 10 ms.
    qint64 ProcessedUSecs() const;
    // Steady-clock time (ns) at which the first samples were handed to the sink; 0 before.
    qint64 FirstWriteNs() const;

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    QObject* driver_ = nullptr;  // lives on the audio thread
};
