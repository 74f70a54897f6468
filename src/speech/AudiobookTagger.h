#pragma once
// Everything an export learns for one book's tag: the book's own description, read at
// the start, and its chapters' times, heard while its chunks are rendered. A book whose
// description cannot be read still gets its audio; it only lacks the tag.

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

#include "epub/EpubInfo.h"
#include "speech/ChapterMarks.h"

struct WordMark;

class AudiobookTagger {
public:
    // Reads the book's description. With enabled false it does nothing and tags nothing.
    AudiobookTagger(const QString& book, bool enabled);

    const BookInfo& Info() const { return info_; }

    // The book has been cut into chunks (chunk files of textPath, 1 to chunks).
    void ChunksCut(const QString& textPath, int chunks);
    // For SaveToWAV on chunk (1-based): hears where the headings are spoken; may be empty.
    std::function<void(const WordMark&)> WordObserver(int chunk);
    // Chunk's WAV is complete.
    void ChunkRendered(int chunk, const QString& wav);

    // The ID3v2 tag to put in front of the MP3, or empty for none.
    QByteArray Tag() const;

private:
    bool enabled_;
    BookInfo info_;
    std::unique_ptr<ChapterMarks> marks_;
};
