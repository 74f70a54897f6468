#pragma once
// The names of the regular files in a folder as the operating system lists them, read
// without Qt so that the order is the file system's own.

#include <QString>
#include <QStringList>
#include <filesystem>

inline QStringList ReaddirOrder(const QString& folder) {
    QStringList names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString())) {
        if (entry.is_regular_file()) {
            names << QString::fromStdString(entry.path().filename().string());
        }
    }
    return names;
}
