#pragma once
// Where a book's audiobook file is saved.

#include <QString>

// The place the user chose for the files: an output folder, or beside each book.
struct OutputPlace {
    bool outputFolderChosen = true;  // into outputFolder
    bool besideBookChosen = false;   // into the book's own folder
    QString outputFolder;
};

// The book's name without its extension, then extension, in the output folder (when it is
// chosen), beside the book (when that is chosen) or else in the book's folder when it
// exists; doubled separators collapsed.
QString ExportTargetPath(const QString& book, const OutputPlace& place,
                         const QString& extension = QStringLiteral(".mp3"));
