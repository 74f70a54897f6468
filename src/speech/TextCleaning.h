#pragma once
// The two text routines that speech relies on: cleaning a text down to what reads well
// aloud, and cutting it into pieces of a fixed length.

#include <QString>
#include <QStringList>

// Every character of codes 0 to 255 other than A-Z, a-z, 0-9, the space, "!", ",", ".",
// ";" and "?" becomes one space; characters above 255 stay. The length never changes.
QString CleanTextForSpeech(const QString& text);

// Text from the e-book converter cleaned for speech: the entity text "&#xa0;" goes first
// (cleaning would turn its "&", "#" and ";" into spaces), then CleanTextForSpeech.
QString CleanConverterText(QString text);

// round(length / size + 1), halves to even, pieces of size characters; pieces past the end
// of the text are empty.
QStringList SplitTextBySize(const QString& text, int size);
