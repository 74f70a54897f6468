#pragma once
// The speech module's two voice objects and WAV rendering. ReadingVoice belongs to the
// window's thread; RenderVoice exists while SaveToWAV runs, on whatever thread calls it.
// The volume and rate of whichever exists can be changed from the window at any time.

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/VbError.h"
#include "speech/Voice.h"

class Prompts;

// The voice, volume and rate shown in the window when a call starts.
struct VoiceChoice {
    int voiceIndex = -1;  // index into the engine's voice list; -1: the default voice
    int volume = 100;
    int rate = 0;
};

// The pieces a reading queues for the pane's text: lower case, cleaned, cut into pieces
// of 100,000 characters.
QStringList ReadingPieces(const QString& paneText);

// ReadingVoice: the reading-aloud voice (window thread only); null before the first
// reading and after the window closes.
std::shared_ptr<Voice>& ReadingVoice();

// RenderVoice, shared between the renderer's thread and the window.
std::shared_ptr<Voice> CurrentRenderVoice();

// Applies a new volume or rate to whichever of the two voices exists.
void ApplyVolumeToVoices(int volume);
void ApplyRateToVoices(int rate);

// Sets the voice to the entry at index of the engine's voice list.
void SelectVoice(Voice& voice, int index);

// What SaveToWAV leaves for the window to show: a speaking error, and any other failure
// with the step it happened at.
struct SaveToWavOutcome {
    std::optional<VbError> speakError;
    int speakLine = 0;
    struct Failure {
        VbError error;
        int line;
    };
    std::vector<Failure> failures;
    bool Ok() const { return !speakError && failures.empty(); }
};

// With fileName empty, speaks text on the sound device; otherwise renders the contents
// of the text file text into the WAV file fileName (replacing it; no file when rendering
// fails). Returns when done. Callable from any thread except the audio thread; a render
// on a worker thread may run alongside a reading. words, when set, hears every word spoken.
SaveToWavOutcome SaveToWAV(const QString& text, const QString& fileName, const VoiceChoice& choice,
                           std::function<void(const WordMark&)> words = {});

// Shows what SaveToWAV left: the standard report for each failure, and for a voice that
// cannot be loaded the "Class not registered" box. Window thread only.
void ShowSaveToWavOutcome(Prompts& prompts, const QString& appTitle,
                          const SaveToWavOutcome& outcome);
