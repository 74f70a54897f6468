#pragma once
// The eSpeak NG library behind one lock. The library keeps global state, so every call
// goes through Synthesize, which holds the lock for one bounded piece of text only: a
// reading and a rendering on other threads take turns piece by piece (the lock is
// first come, first served) and neither starves.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QtGlobal>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

// One entry of the engine's voice list.
struct VoiceToken {
    QString description;    // the voice's display name
    QByteArray identifier;  // the file of the voice within the engine's data
    // The languages it speaks ("en-gb", "en"), each with the engine's priority for it:
    // the lower, the better the voice suits that language.
    QList<QPair<QByteArray, int>> languages;
};

// What a voice object asks of the engine for one piece.
struct SynthesisSettings {
    QByteArray voiceIdentifier;  // empty: the engine's default voice
    int rate = 0;                // -10 to 10, 0 normal
    int volume = 100;            // 0 to 100
};

// Receives PCM as the engine produces it; returning false stops the piece at once.
using PcmSink = std::function<bool(const int16_t* samples, int count)>;

// A word the engine speaks: where it lies in the piece (UTF-16 units) and where its sound
// begins in the piece's audio (samples from the piece's first sample).
struct WordEvent {
    qsizetype position = 0;
    qsizetype length = 0;
    qint64 sample = 0;
};

// Receives the piece's words in spoken order, each before the samples that speak it.
using WordSink = std::function<void(const WordEvent&)>;

class SpeechEngine {
public:
    static constexpr int kSampleRate = 22050;
    // A voice that cannot be loaded fails with this number and "Class not registered".
    static constexpr int kClassNotRegistered = -2147221164;

    // The process-wide engine. Raises when the library or its data cannot be used.
    static SpeechEngine& Instance();

    // The voices in the engine's own order, the same on every call.
    const QList<VoiceToken>& Voices() const { return voices_; }

    // Speaks one piece (it should be short: see PieceEnd) into sink, under the lock.
    // Raises "Class not registered" when the voice cannot be loaded. words, when given,
    // hears each word as the engine reaches it.
    void Synthesize(const QString& piece, const SynthesisSettings& settings, const PcmSink& sink,
                    const WordSink& words = {});

    // Loads the voice without speaking, to report a bad voice before speech is queued.
    void CheckVoice(const QByteArray& voiceIdentifier);

    // Words per minute for a rate of -10 to 10: round(175 x 3^(rate/10)) within the
    // engine's range.
    static int WordsPerMinute(int rate);

    // Where the next piece of text should end when it starts at from: after the last
    // sentence end within maxLength characters, else the last comma, else the last blank,
    // else after maxLength characters.
    static qsizetype PieceEnd(const QString& text, qsizetype from, qsizetype maxLength);

private:
    class Turn;

    SpeechEngine();
    void Lock();
    void Unlock();
    void ApplyVoice(const QByteArray& voiceIdentifier);

    QString dataPath_;
    QList<VoiceToken> voices_;
    QByteArray loadedVoice_;
    bool voiceLoaded_ = false;

    // A ticket lock: waiters are served in the order they arrived.
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t nextTicket_ = 0;
    uint64_t serving_ = 0;
};
