#pragma once
// A reading's text taken from the text pane a piece at a time, so that a long text never
// holds the window up: the pieces are those ReadingPieces makes of the same stretch of
// text (lower case, cleaned, 100,000 characters each, and the empty pieces past the end),
// made when each is queued.

#include <QString>

#include "speech/ReadingPosition.h"

class TextPane;

// The characters in one reading piece.
inline constexpr qsizetype kReadingPieceSize = 100000;

// How many pieces a reading of `length` characters queues.
int ReadingPieceCount(qsizetype length);

// Piece `index` of a reading of `range` of the pane's text; notes in `position` where it
// came from. Pieces must be taken in order, each once.
QString TakeReadingPiece(const TextPane& pane, TextRange range, int index,
                         ReadingPosition& position);

// What a reading of the pane speaks, for its selection and cursor (see ReadingRange),
// looking only at the text near the cursor.
TextRange PaneReadingRange(const TextPane& pane);
