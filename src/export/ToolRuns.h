#pragma once
// The programs an export runs for each book, the converter and the encoder, and how their
// failures are worded for the person who reads the export's outcome.

#include <QString>

class ProcessCancel;

// Runs F/lame -h wav mp3 (F: the folder holding the encoder) and waits for it; returns the
// encoder's exit code (negative when it could not be started). errorLog receives what the
// encoder says on its error output.
int WAVToMP3(const QString& encoderFolder, const QString& wav, const QString& mp3,
             ProcessCancel* cancel, const QString& errorLog = {});

// Why a child ended badly, in the system's words: the start error, the signal that ended
// it, or its exit code.
QString ChildFailureText(const QString& what, int exitCode);

// Why the converter gave no text: the child's own failure when it was not started or was
// ended, a full disk, or else "the converter could not read this book".
QString ConverterFailureText(int exitCode, const QString& textFile);

// Why the encoder failed on one part, or empty when it made the part: a clean exit with
// the file in place is the only success. A failing encoder may leave part of a file; one
// that gives no reason of its own failed on a full disk when the disk has no room left,
// else the last line it wrote to errorLog is its reason.
QString EncoderFailureText(int exitCode, const QString& mp3, const QString& errorLog);

// How much of its input an encoder has done, 0 to 1, from the frame count it writes to
// its error log as it goes ("  100/210    (48%)"); 0 while it has said nothing.
double EncoderLogShare(const QString& errorLog);
