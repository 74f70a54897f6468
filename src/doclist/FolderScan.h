#pragma once
// The module AddFolder: finds the folders of a tree and the files of one folder for the
// document list. Everything here reads the disk directly and may run on any thread; the
// hooks say where the caller wants to be asked for cancellation and shown failures.

#include <QString>
#include <QStringList>
#include <functional>

#include "app/VbError.h"

inline constexpr const char kScanLocationPrefix[] = "Tarnwhistle2021/08/31";

struct ScanHooks {
    // Asked before each folder and each sub-folder; true ends the scan at once.
    std::function<bool()> cancelled;
    // Shows the standard error report for a failure at a numbered step and returns when
    // the scan may go on.
    std::function<void(const VbError& error, int line)> report;
    // Told each folder as soon as its place in the final list is certain, in list order.
    std::function<void(const QString& entry)> accepted;
};

// Extends folders (entries end with "/") in place with every accepted sub-folder, level by
// level; folders whose sub-folders cannot be read are removed. A folder reached a second
// time (through a link, or a mount of a folder inside itself) is left out the second time.
void GetSubDirectories2016(QStringList& folders, bool recursive, const ScanHooks& hooks = {});

// Names whose characters fall outside ISO-8859-1, or are control characters, characters
// 127 to 159 or "?", are refused as folder names.
bool NameHasBadChars(const QString& name);

// True for a regular file (a link to one included) that exists and can be looked at.
bool IsExistingFile(const QString& path);

// The drive-root test of the scan: the root "/" is exempt from the attribute test; any
// other folder is searched unless its attribute word is exactly 22 or 1046.
bool PassesDescendTest(bool isRoot, int attr);

// Case-insensitive match of a whole name against a pattern with * and ?. As on the
// classic file system, a pattern ending in ".*" also matches names without a dot, so
// "*.*" matches every name.
bool MatchesPattern(const QString& name, const QString& pattern);

// File names, not paths, in slots 1 to UBound(); with no name at all, the single slot 0
// holding an empty text, so a loop from 1 to UBound() does nothing.
class FileNameArray {
public:
    FileNameArray() = default;
    explicit FileNameArray(QStringList names) : names_(std::move(names)) {}

    int LBound() const { return names_.isEmpty() ? 0 : 1; }
    int UBound() const { return names_.isEmpty() ? 0 : static_cast<int>(names_.size()); }
    QString operator[](int slot) const {
        return slot >= 1 && slot <= names_.size() ? names_[slot - 1] : QString();
    }
    // The names in slot order.
    const QStringList& Names() const { return names_; }

private:
    QStringList names_;
};

// The files of one folder (with or without a trailing "/") whose names match pattern, in
// the order the directory gives them; hidden files included, folders never.
FileNameArray ListFilesInFolder(const QString& folder, const QString& pattern);

// The folder-files step of the add handlers: every file of folder F and its accepted
// sub-folders that matches pattern, except names beginning with "~" and files whose
// attribute word is exactly hidden + archive, each path normalised. Paths are handed to
// add in list order; the call returns early when the hooks say so.
void AddFolderFiles(const QString& folder, const QString& pattern, const ScanHooks& hooks,
                    const std::function<void(const QString& path)>& add);
