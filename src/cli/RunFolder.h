#pragma once
// A command-line run's own folder inside the working folder T: its tool set, encoder and
// intermediate files live there, so runs in several terminals (or beside the window) never
// share a file, and the window closing never takes a run's converter away. The folder is
// locked while the run lives; a run that died without cleaning up leaves an unlocked one,
// which the next run (or the window's next start) removes.

#include <QString>
#include <memory>

#include "app/WorkingFolder.h"

class RunFolder {
public:
    // Removes abandoned run folders in workingFolder, then makes and locks a new one.
    explicit RunFolder(const QString& workingFolder);

    // Empty when the folder could not be made; Problem() then says why.
    const QString& Path() const { return path_; }
    const QString& Problem() const { return problem_; }

private:
    std::unique_ptr<ExportWorkFolder> folder_;
    QString path_;
    QString problem_;
};
