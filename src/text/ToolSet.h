#pragma once
// The programs an export and the pane run, set up in a working folder: the converter tool
// set unpacked into T/calibre, and the encoder's launcher.

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>

#include "app/ErrorReport.h"

// The first paint's work, blocking (a worker thread): T/calibre.zip written from payload
// 101 only when absent, unpacked into T/calibre with folder names, then removed. Each
// failing step goes to errors with its line; stop ends the unpacking early.
void UnpackToolSet(const QString& tempFolder, const ErrorSink& errors,
                   const std::atomic<bool>* stop = nullptr);

// Writes the encoder's launcher into folder as folder/lame; raises when it cannot.
void InstallEncoder(const QString& folder);
