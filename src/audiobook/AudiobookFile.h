#pragma once
// The one way an export makes a book's audiobook file: "write this book's file from these
// parts, these chapter marks and this book's details". Each container is a class of its
// own beside this one; the export knows only this interface.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "audiobook/Mp3Tags.h"
#include "epub/EpubInfo.h"

// Everything a book's file is made of.
struct AudiobookContent {
    QStringList parts;    // the encoded parts in spoken order; a part never written is left out
    bool details = true;  // whether the file carries the book's details and chapters
    BookInfo info;        // what the book says about itself
    std::vector<ChapterTime> chapters;
};

class AudiobookFile {
public:
    virtual ~AudiobookFile() = default;

    // The file name's extension, with its dot.
    virtual QString Extension() const = 0;

    // Writes target from content. A reader never sees half a file: the file is made
    // beside target and replaces it only when whole; a failure raises with the system's
    // reason and leaves the old target as it was.
    virtual void Write(const AudiobookContent& content, const QString& target) const = 0;
};

// The audiobook file the export writes: one MP3 with an ID3v2 tag in front.
std::unique_ptr<AudiobookFile> MakeAudiobookFile();
