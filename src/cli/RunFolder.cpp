/*
 * Clears abandoned run folders, then makes this run's folder, keeping a failure's reason instead
 * of throwing it.
 */
#include "cli/RunFolder.h"

#include "app/VbError.h"

RunFolder::RunFolder(const QString& workingFolder) {
    RemoveDeadExportFolders(workingFolder, kRunFolderPrefix);
    try {
        folder_ = std::make_unique<ExportWorkFolder>(workingFolder, kRunFolderPrefix);
        path_ = folder_->Path();
    } catch (const VbError& e) {
        problem_ = e.Reason();
    }
}
