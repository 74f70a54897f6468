#pragma once
// The text routines that speech relies on: lower-casing and cleaning a text down to what
// reads well aloud, and cutting it into pieces of a fixed length. Cleaning and lower-casing
// keep the length in UTF-16 units, so positions in the spoken text are positions in the
// text it came from.

#include <QString>
#include <QStringList>

// Keeps the letters of every script, the marks that belong to them (a combining accent, a
// vowel sign), decimal digits, the space and "! , . ; ?". An apostrophe (' U+2019 U+02BC)
// with a letter on both sides is kept as "'", so "don't" and "keeper's" read as words; a
// zero-width non-joiner or joiner (U+200C, U+200D) inside a word is kept as it is.
// Every other UTF-16 unit becomes one space: punctuation, symbols, controls, other spaces,
// lone surrogates; a character outside the basic plane becomes two spaces or stays whole.
QString CleanTextForSpeech(const QString& text);

// Unicode's one-to-one lower case of every character ("É" becomes "é", "Σ" "σ"); unlike
// QString::toLower it never changes the length ("İ" becomes "i", not "i" and a dot).
QString LowerCaseForSpeech(const QString& text);

// What every speaking path says for a text: lower case, then cleaned.
QString TextForSpeech(const QString& text);

// Text from the e-book converter cleaned for speech: the entity text "&#xa0;" goes first
// (cleaning would turn its "&", "#" and ";" into spaces), then CleanTextForSpeech.
QString CleanConverterText(QString text);

// round(length / size + 1), halves to even, pieces of size characters; pieces past the end
// of the text are empty.
QStringList SplitTextBySize(const QString& text, int size);
