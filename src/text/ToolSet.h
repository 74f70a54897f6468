#pragma once
// The payloads the build embeds (101: the converter tool set as a zip archive; 102: the
// encoder launcher) and the unpacking of the tool set into T/calibre.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

#include "text/EpubText.h"

// The payload's bytes; empty when the build embedded none under that number.
QByteArray LoadPayload(int number);

// The first paint's work, blocking (a worker thread): T/calibre.zip written from payload
// 101 only when absent, unpacked into T/calibre with folder names, then removed. Each
// failing step goes to errors with its line; stop ends the unpacking early.
void UnpackToolSet(const QString& tempFolder, const ErrorSink& errors,
                   const std::atomic<bool>* stop = nullptr);
