#pragma once
// What a book says about itself: its package document's title, creators, language, date,
// publisher, description and cover image, and its table of contents (the EPUB 3
// navigation document, else the EPUB 2 NCX). Read in our own process from an untrusted
// archive, so every read is capped, the XML reader keeps its entity-expansion limit, and
// nesting is bounded: a hostile book yields less information, never a hang or a crash.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

struct TocEntry {
    QString title;   // as shown, whitespace collapsed
    QString target;  // the archive entry it points into (fragment dropped)
    int depth = 0;   // 0 for top-level entries
};

struct BookInfo {
    bool packageRead = false;  // the package document was found and parsed
    QString title;
    QStringList creators;  // authors first, then the other creators, each once
    QString language;
    QString date;
    QString publisher;
    QString description;        // markup removed, whitespace collapsed
    QByteArray cover;           // the cover image's bytes, only when it decodes as an image
    QString coverMime;          // "image/jpeg" or "image/png", from the bytes themselves
    std::vector<TocEntry> toc;  // in reading order, parents before their children
    QStringList problems;       // what could not be read, for diagnostics
};

namespace epublimits {
inline constexpr qint64 kDocumentBytes = 16 * 1024 * 1024;  // package, navigation, NCX
inline constexpr qint64 kCoverBytes = 2 * 1024 * 1024;
inline constexpr int kDepth = 256;            // XML elements open at once
inline constexpr int kTocEntries = 2000;      // more are dropped
inline constexpr int kTextChars = 64 * 1024;  // one title, name or description
}  // namespace epublimits

// Reads everything it can; never raises. The result's year is the first four digits of
// the date, when it starts with them.
BookInfo ReadBookInfo(const QString& epubPath);

// The year of an EPUB date ("2021", "2021-05-04", "2021-05-04T10:00:00Z"), or 0.
int BookYear(const QString& date);
