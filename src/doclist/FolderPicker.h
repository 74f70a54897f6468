#pragma once
// The folder picker of the module AddFolder, shared by "Add All EPUB Files In Folder" and
// the output folder's "..." button.

#include <QString>

class Prompts;

// Opens the folder browser on startFolder, passed on unchanged even when empty or gone.
// Returns the chosen folder without a trailing "/" (the root stays "/"), or an empty text
// when the user cancels.
QString BrowseForFolder(Prompts& prompts, const QString& prompt, const QString& startFolder);
