#pragma once
// The sample books beside the program. Which files the samples folder held is recorded
// once, on the first start, under "Snapshot"; the window later offers exactly those.

#include <QString>
#include <QStringList>

class AppContext;

// The key of the stored sample list, and the setting that holds it.
inline constexpr char kSampleListKey[] = "quillbox";
inline constexpr char kSnapshotSetting[] = "Snapshot";

// Asked by both sample buttons once they have done their work.
inline constexpr char kOpenSamplesQuestion[] =
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?";

// Shifts every character code up by the code of the key character at the same position
// (the key repeats), wrapping above 255 by 255 so that every result code stays in 1..255.
// Characters beyond the single-byte range count as "?". An empty key leaves the text as it
// is.
QString ScrambleText(const QString& text, const QString& key);
// The inverse of ScrambleText for every text whose codes lie in 1..255.
QString UnscrambleText(const QString& text, const QString& key);

// The application folder followed by "/Samples".
QString SamplesFolder(const QString& applicationFolder);

// The names of the regular files directly in folder (hidden ones included, sub-folders
// not), in the order in which the file system lists them. Empty when the folder is
// missing or unreadable.
QStringList SampleFileNames(const QString& folder);

// The full paths of the files in the samples folder, joined with "|" (no "|" at the end).
QString SampleListText(const QString& applicationFolder);

// Stores the scrambled sample list under "Snapshot". Run by the load step while the
// setting is empty or missing.
void RecordSampleFiles(AppContext& ctx);

// The recorded sample paths in stored order, from a "Snapshot" text; an empty text gives
// none. Safe to call off the window's thread.
QStringList RecordedSamples(const QString& snapshot);

// The recorded samples that still exist on disk, in stored order. Touches the disk once
// per entry, so callers with a window keep it off the window's thread.
QStringList ExistingRecordedSamples(const QString& snapshot);
