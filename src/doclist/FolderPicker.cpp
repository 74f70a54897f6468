#include "doclist/FolderPicker.h"

#include "app/Prompts.h"

QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder) {
    QString folder = prompts.BrowseForFolder(prompt, startFolder);
    while (folder.size() > 1 && folder.endsWith('/')) {
        folder.chop(1);
    }
    return folder;
}
