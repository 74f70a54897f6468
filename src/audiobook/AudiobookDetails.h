#pragma once
// What an export learns of one book for its audiobook file: the book's own description,
// read at the start, and its chapters' times, heard while its chunks are rendered. A book
// whose description cannot be read still gets its audio; it only lacks the details.

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "audiobook/ChapterMarks.h"
#include "epub/EpubInfo.h"

struct WordMark;

class AudiobookDetails {
public:
    // Reads the book's description. With enabled false it reads nothing and the file
    // carries no details.
    AudiobookDetails(const QString& book, bool enabled);

    bool Enabled() const { return enabled_; }
    const BookInfo& Info() const { return info_; }

    // The book has been cut into chunks (chunk files of textPath, 1 to chunks).
    void ChunksCut(const QString& textPath, int chunks);
    // For SaveToWAV on chunk (1-based): hears where the headings are spoken; may be empty.
    std::function<void(const WordMark&)> WordObserver(int chunk);
    // Chunk's WAV is complete.
    void ChunkRendered(int chunk, const QString& wav);

    // The chapters found and spoken, in order; empty when none were found.
    // timelineUs: as ChapterMarks::Chapters takes it.
    std::vector<ChapterTime> Chapters(const std::vector<qint64>& timelineUs = {}) const;

private:
    bool enabled_;
    BookInfo info_;
    std::unique_ptr<ChapterMarks> marks_;
};
