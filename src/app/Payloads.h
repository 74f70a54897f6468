#pragma once
// The payloads the build embeds: 101, the converter tool set as a zip archive; 102, the
// encoder's launcher.

#include <QByteArray>
#include <QString>

// The payload's bytes; empty when the build embedded none under that number.
QByteArray LoadPayload(int number);

// Writes payload number as a program only its owner may run, at path (left as it is when
// it exists). Raises "File not found" with missing as its text when the build embedded no
// such payload, or the system's reason when it cannot be written.
void SavePayloadAsProgram(int number, const QString& path, const QString& missing);
