#pragma once
// Joins the MP3 parts of a book byte for byte into the target file.

#include <QByteArray>
#include <QString>
#include <QStringList>

// The part names T/output001.mp3 ... T/outputNNN.mp3.
QStringList Mp3PartNames(const QString& tempFolder, int parts);

// A new empty file beside target with a short name of its own (".vocalyre-XXXXXX.part"),
// so that every target name the file system allows can be written. Made by us (never
// someone's link), with the target's permissions when it exists. Raises with the system's
// reason.
QString CreateFileBeside(const QString& target);

// Concatenates the parts that exist, in order, into a new file beside the target (as
// CreateFileBeside makes it), flushed to the disk, and returns its name; head (a tag) goes
// in front of the first part. Raises with the system's reason and leaves nothing behind
// on failure.
QString JoinMp3PartsBeside(const QStringList& parts, const QString& target,
                           const QByteArray& head = {});

// Renames made over target in one step; on failure removes made and raises.
void ReplaceTarget(const QString& made, const QString& target);

// JoinMp3PartsBeside, then ReplaceTarget: a reader never sees half a file, and a failure
// leaves the old target as it was.
void JoinMp3Parts(const QStringList& parts, const QString& target, const QByteArray& head = {});
