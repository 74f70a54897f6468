#pragma once
// Sentences of the text pane by position, for stepping through a book one sentence at a
// time. Only the text near the position is looked at, so a step costs the same anywhere in
// a large book. Positions are text positions (as toPlainText gives them).

#include <optional>

#include "speech/ReadingPosition.h"

class TextPane;

// The sentence that holds pos (see SentenceStart and SentenceEnd).
TextRange PaneSentenceAt(const TextPane& pane, qsizetype pos);
// Where the sentence after the one holding pos begins; none after the last.
std::optional<qsizetype> NextSentenceStart(const TextPane& pane, qsizetype pos);
// Where the sentence before the one holding pos begins; none before the first.
std::optional<qsizetype> PreviousSentenceStart(const TextPane& pane, qsizetype pos);
