#pragma once
// The one way an export makes a book's audiobook file: "write this book's file from these
// parts, these chapter marks and this book's details". Each container is a class of its
// own beside this one; the export knows only this interface.

#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "audiobook/AudiobookFormat.h"
#include "audiobook/Mp3Tags.h"
#include "epub/EpubInfo.h"

// Everything a book's file is made of.
struct AudiobookContent {
    QStringList parts;    // the encoded parts in spoken order; a part never written is left out
    bool details = true;  // whether the file carries the book's details and chapters
    BookInfo info;        // what the book says about itself
    std::vector<ChapterTime> chapters;
    // One chapter as a file of its own: the audio from fromUs to toUs (-1: to the end) as
    // PartTimeline counts it, tagged with its title and track number and no chapters.
    struct Track {
        QString title;
        int number = 0;
        int total = 0;
        qint64 fromUs = 0;
        qint64 toUs = -1;
    };
    std::optional<Track> track;
};

class AudiobookFile {
public:
    virtual ~AudiobookFile() = default;

    // The file name's extension, with its dot.
    virtual QString Extension() const = 0;

    // The extension of the encoded parts the file is made from, with its dot.
    virtual QString PartExtension() const { return Extension(); }
    // Whether the export's encoder program (lame) makes each part from its chunk's WAV;
    // otherwise EncodePart does, in this process.
    virtual bool PartsFromEncoderProgram() const { return false; }
    // Encodes one chunk's WAV into part, in whichever encoder thread calls it (several
    // parts are encoded at once). Returns empty when part is whole, else why it is not, in
    // the system's words where there are any; gives up soon after stop is set.
    virtual QString EncodePart(const QString& wav, const QString& part,
                               const std::atomic<bool>& stop) const;
    // Where in the finished file each part's first WAV sample is heard, and last where the
    // audio ends, in microseconds, from the encoded parts themselves (each part's encoder
    // delay and padding included); empty when the chunks' WAV lengths tell it as they are.
    virtual std::vector<qint64> PartTimeline(const QStringList& /*parts*/) const { return {}; }

    // Writes target from content. A reader never sees half a file: the file is made
    // beside target and replaces it only when whole; a failure raises with the system's
    // reason and leaves the old target as it was.
    virtual void Write(const AudiobookContent& content, const QString& target) const = 0;
};

// The audiobook file the export writes in format: MP3 (one MP3 with an ID3v2 tag in
// front), M4B or Opus.
std::unique_ptr<AudiobookFile> MakeAudiobookFile(AudiobookFormat format = AudiobookFormat::Mp3);
