#pragma once
// The ID3v2 tag an exported audiobook carries: what the book says about itself (title,
// authors, year, language, description, cover) and its chapters with their times. The tag
// is rendered into bytes that go in front of the MP3's first frame; the audio is never
// touched.

#include <QByteArray>
#include <QString>
#include <vector>

struct BookInfo;

struct ChapterTime {
    QString title;
    qint64 startMs = 0;
    qint64 endMs = 0;
};

namespace id3limits {
inline constexpr int kCommentChars = 2000;  // the description, cut at a word
inline constexpr int kTextChars = 1000;     // any other text frame
}  // namespace id3limits

// An ID3v2.3 tag, or empty when there is nothing to say (no package document was read
// and no chapter was found).
QByteArray RenderAudiobookTag(const BookInfo& info, const std::vector<ChapterTime>& chapters);

// The tag of one chapter as a file of its own: its title, the book as the album, the track
// number and count, and the rest of the book's details and cover.
QByteArray RenderTrackTag(const BookInfo& info, const QString& title, int track, int tracks);

// The ISO 639-2 code ID3 uses for a book's language ("en-GB" gives "eng"), or empty.
QByteArray Id3LanguageCode(const QString& bookLanguage);

// The size of the ID3v2 tag at the start of bytes (header, body and footer), 0 when
// there is none.
qint64 Id3v2TagSize(const QByteArray& head);
