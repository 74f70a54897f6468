#pragma once
// Where each chapter of a book begins in its audio. The headings of the table of contents
// are looked for in the text as it is spoken (the chunk files), in order, each after the
// one before; a heading that is not found is left out, never guessed. While each chunk
// is rendered, the engine's word events tell at which sample the word holding each
// heading's first character begins; chunk lengths add up to times in the whole book.

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "audiobook/Mp3Tags.h"

struct WordMark;

// The position in text of each title's first character, searched in order, each from
// the end of the previous one found; -1 for a title that is not there. Both sides are
// compared in their cleaned forms: lower case, cleaned as for speech, and reduced to runs
// of letters and digits separated by single spaces. A title of fewer than five such
// characters must stand as a word of its own. A printed table of contents (three or more
// titles one right after another) is passed over when the titles are all found again
// after it.
std::vector<qsizetype> LocateHeadings(const QString& text, const QStringList& titles);

class ChapterMarks {
public:
    explicit ChapterMarks(QStringList titles) : titles_(std::move(titles)) {}

    // Reads the chunk files as the voice will speak them and finds the headings in them.
    void Locate(const QStringList& chunkFiles);
    // Hears the words of chunk (1-based) as it is rendered.
    std::function<void(const WordMark&)> WordObserver(int chunk);
    // Chunk (1-based) has been rendered into wav: its length counts towards the next ones.
    void ChunkRendered(int chunk, const QString& wav);

    // The chapters found and spoken, in order: each ends where the next begins, the last
    // with the audio. Empty unless every chunk has been rendered. timelineUs, when it has
    // one entry per chunk and one more, tells where each chunk's audio begins in the file
    // and where the file's audio ends (microseconds); else the chunks follow one another.
    std::vector<ChapterTime> Chapters(const std::vector<qint64>& timelineUs = {}) const;

private:
    struct Word {
        qsizetype global = 0;
        qsizetype length = 0;
        qint64 sample = 0;
        int chunk = 0;
    };
    struct Mark {
        int title = 0;         // index into titles_
        qsizetype global = 0;  // position in the whole spoken text
        int chunk = -1;        // 0-based chunk where it is spoken; -1 until heard
        qint64 sample = 0;     // in that chunk
        bool inWord = false;   // begins inside word, which ends when the next one begins
        Word word;
    };
    void Heard(const Word& w);
    // The mark lies inside its word: its place there is taken in proportion, up to where
    // the next word (or the chunk's end) begins.
    void FinishInWord(Mark& m, qint64 nextSample);
    QStringList titles_;
    std::vector<qsizetype> chunkStart_;  // position of each chunk in the whole text
    std::vector<qint64> chunkSamples_;   // -1 until rendered
    int sampleRate_ = 0;
    std::vector<Mark> marks_;  // ascending by position
    size_t next_ = 0;          // the first mark not yet heard
};
