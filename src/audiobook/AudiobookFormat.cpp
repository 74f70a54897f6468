/*
 * Maps the three formats to their names and captions, and parses names back into formats.
 */
#include "audiobook/AudiobookFormat.h"

QString AudiobookFormatName(AudiobookFormat format) {
    switch (format) {
        case AudiobookFormat::M4b:
            return QStringLiteral("m4b");
        case AudiobookFormat::Opus:
            return QStringLiteral("opus");
        case AudiobookFormat::Mp3:
            // Mp3 falls through to the shared return, so any value not named above also gives
            // "mp3".
            break;
    }
    return QStringLiteral("mp3");
}

QString AudiobookFormatCaption(AudiobookFormat format) {
    // toUpper suits "mp3" and "m4b" but would turn Opus into "OPUS".
    return format == AudiobookFormat::Opus ? QStringLiteral("Opus")
                                           : AudiobookFormatName(format).toUpper();
}

QList<AudiobookFormat> AudiobookFormats() {
    return {AudiobookFormat::Mp3, AudiobookFormat::M4b, AudiobookFormat::Opus};
}

std::optional<AudiobookFormat> ParseAudiobookFormat(const QString& name) {
    for (const AudiobookFormat f : AudiobookFormats()) {
        // "M4B" or "m4b" gives M4b; "aac" gives nothing.
        if (name.compare(AudiobookFormatName(f), Qt::CaseInsensitive) == 0) {
            return f;
        }
    }
    return std::nullopt;
}
