/*
 * Joins the book's name without its extension, and then the extension, to the output folder, to
 * the book's folder or to that folder's short path, as place chooses, and passes the result
 * through NormalizeBackslashes.
 */
#include "export/TargetPath.h"

#include "app/FileRoutines.h"

QString ExportTargetPath(const QString& book, const OutputPlace& place, const QString& extension) {
    const QString name = RemoveExtension(GetFileName(book));
    const QString folder = GetFolderName(book);
    QString target;
    if (place.outputFolderChosen) {
        target = place.outputFolder + "/" + name + extension;
    } else if (place.besideBookChosen) {
        target = folder + "/" + name + extension;
    } else {
        target = GetShortPath(folder) + "/" + name + extension;
    }
    return NormalizeBackslashes(target);
}
