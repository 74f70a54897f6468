/*
 * Wraps the prompts' folder browser and trims a trailing slash from the chosen folder.
 */
#include "doclist/FolderPicker.h"

#include "app/FileRoutines.h"
#include "app/Prompts.h"

QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder) {
    return WithoutTrailingSlash(prompts.BrowseForFolder(prompt, startFolder));
}
