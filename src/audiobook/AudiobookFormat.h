#pragma once
// The kinds of audiobook file an export can write, and their names on the command line, in
// the settings and on the export button.

#include <QString>
#include <QStringList>
#include <optional>

enum class AudiobookFormat { Mp3, M4b, Opus };

// "mp3", "m4b", "opus": the name the command line takes and the settings keep.
QString AudiobookFormatName(AudiobookFormat format);
// What the export button calls it: "MP3", "M4B", "Opus".
QString AudiobookFormatCaption(AudiobookFormat format);
// Every format, in the order a choice offers them (MP3 first, the default).
QList<AudiobookFormat> AudiobookFormats();
// The format of a name (any letter case), or nothing.
std::optional<AudiobookFormat> ParseAudiobookFormat(const QString& name);
