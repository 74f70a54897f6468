#pragma once
// Joins the MP3 parts of a book byte for byte into the target file.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The classic command line that names the parts and the target; shown and tested, never run.
QString JoinCommandText(const QString& tempFolder, int parts, const QString& target);

// The part names T/output001.mp3 ... T/outputNNN.mp3.
QStringList Mp3PartNames(const QString& tempFolder, int parts);

// Concatenates the parts that exist, in order, into a temporary file beside the target,
// which then replaces the target in one rename: a reader never sees half a file, and a
// failure leaves the old target as it was. head (a tag) goes in front of the first part.
// Raises on failure.
void JoinMp3Parts(const QStringList& parts, const QString& target, const QByteArray& head = {});
