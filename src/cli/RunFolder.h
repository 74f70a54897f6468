#pragma once
// A command-line run's own folder inside the working folder T: its tool set, encoder and
// intermediate files live there, so runs in several terminals (or beside the window) never
// share a file, and the window closing never takes a run's converter away. The folder is
// locked while the run lives; a run that died without cleaning up leaves an unlocked one,
// which the next run removes.

#include <QString>

class RunFolder {
public:
    // Removes abandoned run folders in workingFolder, then makes and locks a new one.
    explicit RunFolder(const QString& workingFolder);
    // Removes the folder and everything in it.
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Empty when the folder could not be made; Problem() then says why.
    const QString& Path() const { return path_; }
    const QString& Problem() const { return problem_; }

    // The names of run folders begin with this.
    static constexpr const char* kPrefix = "cli-";

private:
    static void RemoveAbandoned(const QString& workingFolder);

    QString path_;
    QString problem_;
    int lock_ = -1;
};
