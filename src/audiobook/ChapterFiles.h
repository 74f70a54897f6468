#pragma once
// A book as a folder of its own with one file per chapter, for players and car stereos that
// want them: "01 - Chapter One.mp3" ... in reading order, each tagged with its title, the
// book as its album and its track number, and an .m3u8 playlist named after the book.

#include <QString>

#include "audiobook/AudiobookFile.h"

// The file name of chapter number of total: "01 - Title.ext", the title made fit for a
// file name ("/" and control characters go, at most 120 characters).
QString ChapterFileName(int number, int total, const QString& title, const QString& extension);

// Writes folder: one file per chapter of content (the text before the first chapter goes
// into the first; a book without chapters is one file named after it) and the playlist.
// All is made in a folder beside it first: a new folder appears whole, an existing one
// gets each file replaced whole. Raises with the system's reason and leaves the old
// folder as it was.
void WriteChapterFiles(const AudiobookFile& file, const AudiobookContent& content,
                       const QString& folder);
