#pragma once
// Text files read in bounded blocks, and the text pane's files. A file that is valid UTF-8
// (with or without a byte-order mark) is read as UTF-8, any other file one byte per
// character (ISO-8859-1); the converter's output is always UTF-8.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class Prompts;

inline constexpr qsizetype kTextBlockSize = 65536;

// Checks bytes for well-formed UTF-8 piece by piece, so a file is checked without being
// held whole. Overlong forms, surrogates and code points above U+10FFFF are not UTF-8.
class Utf8Check {
public:
    void Feed(QByteArrayView bytes);
    // True when everything fed so far is UTF-8 and no character is left unfinished.
    bool Valid() const { return !failed_ && need_ == 0; }
    // True once a byte was found that UTF-8 does not allow there; it stays true.
    bool Failed() const { return failed_; }

private:
    bool failed_ = false;
    int need_ = 0;              // continuation bytes still to come
    unsigned char low_ = 0x80;  // the range of the next continuation byte
    unsigned char high_ = 0xBF;
};

bool IsUtf8(QByteArrayView bytes);

// The file's text as consecutive blocks of at most kTextBlockSize UTF-16 units, never
// splitting a character; an empty file gives one empty block. UTF-8 when the whole file
// is UTF-8 (a leading byte-order mark is dropped), else one byte per character. Raises
// VbError when the file cannot be opened or read.
QStringList ReadTextBlocks(const QString& path);

// The same for a file known to be UTF-8, such as the converter's output: a byte that is
// not UTF-8 becomes U+FFFD.
QStringList ReadUtf8TextBlocks(const QString& path);

// ReadTextBlocks under the standard error report: a file that cannot be read is reported
// once and gives one empty block. For the window's thread.
QStringList ReadFileToStringFSO(Prompts& prompts, const QString& path);

// The bytes of a text file holding text: ISO-8859-1 when every character fits and the
// bytes would be read back the same; else UTF-8, so no character is ever lost.
QByteArray EncodeTextFile(const QString& text);

// Writes text and one CR LF into path (created or replaced), encoded as EncodeTextFile.
void SaveTextFile(const QString& text, const QString& path);
