#pragma once
// The private working folder T, where every intermediate file lives under a fixed name,
// and the start-up test that it can be written and read.

#include <QString>

class AppContext;

// <base>/vocalyre-<uid>, base being TEMP, else TMPDIR, else /tmp. Created with mode 0700
// when missing. Sets *problem (when given) to why the folder cannot be trusted: it is a
// symbolic link, not a folder, or owned by someone else.
QString ResolveTempFolder(QString* problem = nullptr);

// Writes, reads back and removes T/TempTest.txt; on failure shows the TEMP warning.
bool TestTempFolder(AppContext& ctx);

QString TempFolderWarningText(const QString& tempFolder);
