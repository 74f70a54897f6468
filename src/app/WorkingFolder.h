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

// The names of an export's folder and of a command-line run's folder under T begin so.
inline constexpr char kExportFolderPrefix[] = "export-";
inline constexpr char kRunFolderPrefix[] = "cli-";

// One export's own folder under T ("T/export-XXXXXX"; a command-line run's is
// "T/cli-XXXXXX"), so that exports running at once (two windows, the window and a command
// line) never share an intermediate file. A lock on its file "lock" is held for as long
// as the object lives; the folder and everything in it are removed when it goes.
class ExportWorkFolder {
public:
    // Makes and locks a new folder; raises with the system's reason.
    explicit ExportWorkFolder(const QString& tempFolder, const char* prefix = kExportFolderPrefix);
    ~ExportWorkFolder();
    ExportWorkFolder(const ExportWorkFolder&) = delete;
    ExportWorkFolder& operator=(const ExportWorkFolder&) = delete;

    const QString& Path() const { return path_; }

private:
    QString path_;
    int lockFd_ = -1;
};

// Removes the folders (named with prefix) that exports which have ended without cleaning
// up (a crash, a kill) left under T: those whose lock nobody holds. Never a live export's
// folder, never a link, never anything outside those folders. Returns how many were
// removed.
int RemoveDeadExportFolders(const QString& tempFolder, const char* prefix = kExportFolderPrefix);
