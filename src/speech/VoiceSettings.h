#pragma once
// The voice, volume and rate the user last chose, as stored with the settings: read here
// for both front-ends, so the window and the command line start from the same choice.

#include <QList>
#include <optional>

#include "speech/Speak.h"
#include "speech/SpeechEngine.h"

class SettingsStore;

// The stored volume and rate as whole numbers (defaults 50 and -3); raise on a damaged value.
int StoredVolume(const SettingsStore& settings);
int StoredRate(const SettingsStore& settings);

// The stored voice's index in voices (-1: no voice chosen), or nothing when the stored
// value names no place in the list (past its end, or below -1) and the list is to be left
// as it is. With nothing stored, the voice of the user's language. Raises on a damaged
// value.
std::optional<int> StoredVoiceIndex(const SettingsStore& settings, const QList<VoiceToken>& voices);

// All three as the window shows them at start: the sliders keep a value within their
// range, a damaged value gives the default, and no voice chosen means the default voice.
VoiceChoice StoredVoiceChoice(const SettingsStore& settings, const QList<VoiceToken>& voices);
