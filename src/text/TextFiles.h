#pragma once
// Text files in the single-byte code page, read in bounded blocks.

#include <QString>
#include <QStringList>

class Prompts;

inline constexpr qsizetype kTextBlockSize = 65536;

// The file's text as consecutive blocks of at most kTextBlockSize characters; an empty
// file gives one empty block. Raises VbError when the file cannot be opened or read.
QStringList ReadTextBlocks(const QString& path);

// ReadTextBlocks under the standard error report: a file that cannot be read is reported
// once and gives one empty block. For the window's thread.
QStringList ReadFileToStringFSO(Prompts& prompts, const QString& path);
