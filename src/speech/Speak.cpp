/*
 * Keeps two voices so that volume and rate changes from the window reach whichever one exists. The
 * reading voice is a single static, and the render voice is a global behind renderMutex. SaveToWAV
 * makes a fresh voice for each call, registers it as the render voice, applies the window's
 * choice, and then speaks either to the device or into a WAV stream. It collects each failure with
 * its step number instead of stopping. ShowSaveToWavOutcome later turns those records into
 * reports.
 */
#include "speech/Speak.h"

#include <functional>
#include <mutex>

#include "app/ErrorReport.h"
#include "app/Prompts.h"
#include "speech/WavFileStream.h"
#include "text/TextCleaning.h"

namespace {
std::mutex renderMutex;
std::shared_ptr<Voice> renderVoice;

void SetRenderVoice(std::shared_ptr<Voice> voice) {
    std::lock_guard<std::mutex> lock(renderMutex);
    renderVoice = std::move(voice);
}

// Runs one step of SaveToWAV, keeping its failure for the window.
bool Step(SaveToWavOutcome& outcome, int line, const std::function<void()>& fn) {
    // Each step's VbError is kept with its step number instead of ending SaveToWAV, so the steps
    // after it still run.
    return RunCatching(fn, [&](const VbError& e) { outcome.failures.push_back({e, line}); });
}
}  // namespace

QStringList ReadingPieces(const QString& paneText) {
    return SplitTextBySize(TextForSpeech(paneText), 100000);
}

std::shared_ptr<Voice>& ReadingVoice() {
    // There is one reading voice per process, returned by reference so that the window can create
    // it and reset it.
    static std::shared_ptr<Voice> voice;
    return voice;
}

std::shared_ptr<Voice> CurrentRenderVoice() {
    std::lock_guard<std::mutex> lock(renderMutex);
    return renderVoice;
}

void ApplyVolumeToVoices(int volume) {
    if (ReadingVoice()) {
        ReadingVoice()->SetVolume(volume);
    }
    // The render voice is copied under the lock, so it stays alive for this call even if SaveToWAV
    // drops it at the same moment.
    if (auto render = CurrentRenderVoice()) {
        render->SetVolume(volume);
    }
}

void ApplyRateToVoices(int rate) {
    if (ReadingVoice()) {
        ReadingVoice()->SetRate(rate);
    }
    if (auto render = CurrentRenderVoice()) {
        render->SetRate(rate);
    }
}

void SelectVoice(Voice& voice, int index) {
    const QList<VoiceToken> voices = Voice::GetVoices();
    // The index is checked against the engine's current list; an index outside it raises an error
    // and the voice is left unchanged.
    if (index < 0 || index >= voices.size()) {
        throw VbError(ErrorNumber::InvalidProcedureCall,
                      "There is no voice number " + QString::number(index) + " in the list.",
                      QStringLiteral("Speak"));
    }
    voice.SetVoice(voices[index]);
}

SaveToWavOutcome SaveToWAV(const QString& text, const QString& fileName, const VoiceChoice& choice,
                           std::function<void(const WordMark&)> words) {
    SaveToWavOutcome outcome;
    std::shared_ptr<Voice> voice;
    Step(outcome, 100, [&] { voice = std::make_shared<Voice>(); });
    // Without a voice there is nothing to set or speak; the outcome holds only the creation
    // failure.
    if (!voice) {
        return outcome;
    }
    // The voice is registered before volume and rate are set, so a change the window makes from
    // here on reaches it.
    SetRenderVoice(voice);
    if (choice.voiceIndex != -1) {
        Step(outcome, 102, [&] { SelectVoice(*voice, choice.voiceIndex); });
    }
    Step(outcome, 104, [&] { voice->SetVolume(choice.volume); });
    Step(outcome, 106, [&] { voice->SetRate(choice.rate); });
    if (words) {
        voice->SetWordObserver(std::move(words));
    }

    bool spoke = true;
    if (fileName.isEmpty()) {
        try {
            // With no file the text is spoken synchronously, and a failure becomes the speak error
            // rather than a step failure.
            voice->Speak(text, SpeakFlags::Sync);
        } catch (const VbError& e) {
            outcome.speakError = e;
            outcome.speakLine = 108;
            spoke = false;
        }
    } else {
        WavFileStream stream;
        // If Open raises, the stream is never attached to the voice, and open stays false.
        bool open = Step(outcome, 110, [&] {
            stream.SetFormatType(WavFileStream::kFormatType22);
            stream.Open(fileName, WavFileStream::kModeCreateForWrite, false);
            voice->SetAudioOutputStream(&stream);
        });
        // Without an open stream the chunk would go to the speakers instead of the file.
        if (open) {
            try {
                // With IsFileName the text names a file, and that file's contents are what gets
                // rendered.
                voice->Speak(text, SpeakFlags::IsFileName);
            } catch (const VbError& e) {
                outcome.speakError = e;
                outcome.speakLine = 114;
                spoke = false;
            }
        }
        // The stream is dropped on a failed speak too: it leaves no file behind, and the
        // voice never points at a stream that is gone.
        voice->SetAudioOutputStream(nullptr);
        // The file is closed only after a successful speak, so a WAV is written only for a whole
        // render.
        if (spoke && open) {
            Step(outcome, 116, [&] { stream.Close(); });
        }
    }
    // Released even when speaking failed, so nothing keeps speaking behind the caller.
    {
        std::lock_guard<std::mutex> lock(renderMutex);
        // Another SaveToWAV may have registered its own voice since this one; only this call's
        // voice is cleared.
        if (renderVoice == voice) {
            renderVoice.reset();
        }
    }
    voice.reset();
    return outcome;
}

void ShowSaveToWavOutcome(Prompts& prompts, const QString& appTitle,
                          const SaveToWavOutcome& outcome) {
    ErrorGuard guard(prompts, QStringLiteral("Speak"), QStringLiteral("SaveToWAV"));
    for (const auto& failure : outcome.failures) {
        guard.Report(failure.error, failure.line);
    }
    if (!outcome.speakError) {
        return;
    }
    // This exact description gets a box suggesting another voice instead of the standard report.
    if (outcome.speakError->Description() == QLatin1String("Class not registered")) {
        prompts.Message(outcome.speakError->Description() + "\r\r" +
                            "Please try selecting another voice from the dropdown.",
                        appTitle, MsgIcon::None, MsgButtons::Ok);
    } else {
        // No sound device, a full disk, an unreadable text file: the user has to know
        // why nothing was heard or written.
        guard.Report(*outcome.speakError, outcome.speakLine);
    }
}
