/*
 * Reads the stored volume, rate and voice index, each with a default when nothing is stored.
 * StoredVoiceChoice wraps every read in its own catch, so one damaged value falls back to its
 * default without affecting the others.
 */
#include "speech/VoiceSettings.h"

#include <algorithm>

#include "app/SettingsStore.h"
#include "app/VbError.h"
#include "speech/DefaultVoice.h"

int StoredVolume(const SettingsStore& settings) {
    return ReadWholeNumber(settings.Get(QStringLiteral("Volume Level"), QStringLiteral("50")));
}

int StoredRate(const SettingsStore& settings) {
    return ReadWholeNumber(settings.Get(QStringLiteral("Speech Rate"), QStringLiteral("-3")));
}

std::optional<int> StoredVoiceIndex(const SettingsStore& settings,
                                    const QList<VoiceToken>& voices) {
    // With no Combo1 value, the default is the index DefaultVoiceIndex picks for the messages
    // locale, passed through as text.
    const double saved = LeadingNumber(settings.Get(
        QStringLiteral("Combo1"), NumberText(DefaultVoiceIndex(voices, MessagesLocale()))));
    // The bound is checked before rounding: with five voices, a stored 5 gives nothing, while -1.4
    // rounds to -1 and is kept.
    if (saved >= voices.size()) {
        return std::nullopt;
    }
    // A stored index below -1 names no voice: the list is left without a choice rather
    // than failing over a damaged setting.
    const int index = RoundHalfEven(saved);
    return index >= -1 ? std::optional<int>(index) : std::nullopt;
}

VoiceChoice StoredVoiceChoice(const SettingsStore& settings, const QList<VoiceToken>& voices) {
    VoiceChoice choice;
    try {
        // Out-of-range values are pulled to the slider's ends: 150 becomes 100, -20 becomes 0.
        choice.volume = std::clamp(StoredVolume(settings), 0, 100);
    } catch (const VbError&) {
        choice.volume = 50;
    }
    try {
        choice.rate = std::clamp(StoredRate(settings), -10, 10);
    } catch (const VbError&) {
        choice.rate = -3;
    }
    try {
        const int index = StoredVoiceIndex(settings, voices).value_or(-1);
        // Both nothing and an index outside the list become -1, the default voice.
        choice.voiceIndex = index >= 0 && index < voices.size() ? index : -1;
    } catch (const VbError&) {
        choice.voiceIndex = -1;
    }
    return choice;
}
