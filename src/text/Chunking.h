#pragma once
// Cuts the converter's text file (UTF-8) into numbered chunk files (UTF-8), cleaned for
// speech, each small enough to render into one WAV file. Slower rates give smaller chunks.

#include <QString>

class ErrorGuard;

struct ChunkLimits {
    int lines;  // a chunk closes when its line counter reaches this
    int chars;  // ... or when it holds this many characters
};

ChunkLimits ChunkLimitsForRate(int rate);

// The name of chunk i of the input: the input without its extension, the number with at
// least three digits, ".txt" (output.txt -> output001.txt).
QString ChunkFileName(const QString& inputPath, int index);

// Streams the input line by line (only one line is held at a time) into chunk files and
// deletes the input. Returns the number of the last chunk written. A failure is reported
// through the guard and the count reached so far is returned.
int CutTextFileFSO(const QString& path, int rate, ErrorGuard& guard);
