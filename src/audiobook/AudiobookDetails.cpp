/*
 * Wraps the book's description and an optional ChapterMarks and passes each export step on to it.
 * When the object is disabled, or the book lists no table of contents, there is no ChapterMarks
 * and every step does nothing.
 */
#include "audiobook/AudiobookDetails.h"

#include "text/Chunking.h"

AudiobookDetails::AudiobookDetails(const QString& book, bool enabled) : enabled_(enabled) {
    if (!enabled_) {
        return;
    }
    info_ = ReadBookInfo(book);
    if (!info_.toc.empty()) {
        QStringList titles;
        for (const TocEntry& e : info_.toc) {
            titles << e.title;
        }
        marks_ = std::make_unique<ChapterMarks>(titles);
    }
}

void AudiobookDetails::ChunksCut(const QString& textPath, int chunks) {
    if (!marks_) {
        return;
    }
    QStringList files;
    // Chunk numbers run from 1 to chunks, as WordObserver and ChunkRendered expect.
    for (int j = 1; j <= chunks; ++j) {
        files << ChunkFileName(textPath, j);
    }
    marks_->Locate(files);
}

std::function<void(const WordMark&)> AudiobookDetails::WordObserver(int chunk) {
    return marks_ ? marks_->WordObserver(chunk) : std::function<void(const WordMark&)>();
}

void AudiobookDetails::ChunkRendered(int chunk, const QString& wav) {
    if (marks_) {
        marks_->ChunkRendered(chunk, wav);
    }
}

std::vector<ChapterTime> AudiobookDetails::Chapters(const std::vector<qint64>& timelineUs) const {
    return marks_ ? marks_->Chapters(timelineUs) : std::vector<ChapterTime>();
}
