/*
 * Gathers what the window's procedures share. The constructor resolves the working folder and
 * keeps any reason it cannot be used, finds the application folder and sets the default random
 * source; each can be replaced later through the setters. The free functions pick the folder that
 * holds Samples and shorten a product name into a title.
 */
#include "app/AppContext.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>

#include "app/WorkingFolder.h"

AppContext::AppContext(Prompts& prompts, SettingsStore& settings)
    : prompts_(prompts),
      settings_(settings),
      random_([] { return QRandomGenerator::global()->generateDouble(); }) {
    QString problem;
    tempFolder_ = ResolveTempFolder(&problem);
    // An empty problem marks the working folder as usable; TempFolderForPrograms relies on that.
    tempFolderProblem_ = problem;
    applicationFolder_ = LocateApplicationFolder();
}

void AppContext::SetTempFolder(QString folder, QString problem) {
    tempFolder_ = std::move(folder);
    tempFolderProblem_ = std::move(problem);
}

MsgAnswer AppContext::MsgBox(const QString& text, MsgButtons buttons) {
    return prompts_.Message(text, appTitle_, MsgIcon::None, buttons);
}

QString LocateApplicationFolder() {
    // Without a QCoreApplication the current folder is used as the executable's folder.
    return LocateApplicationFolder(QCoreApplication::instance()
                                       ? QCoreApplication::applicationDirPath()
                                       : QDir::currentPath());
}

QString LocateApplicationFolder(const QString& exeFolder) {
    if (QDir(exeFolder + "/Samples").exists()) {
        return exeFolder;
    }
#ifdef VOCALYRE_DATA_DIR_FROM_BIN
    const QString relative =
        QDir::cleanPath(exeFolder + "/" + QStringLiteral(VOCALYRE_DATA_DIR_FROM_BIN));
    if (QDir(relative + "/Samples").exists()) {
        return relative;
    }
#endif
#ifdef VOCALYRE_DATA_DIR
    const QString installed = QStringLiteral(VOCALYRE_DATA_DIR);
    // The installed folder is taken when it merely exists, without the Samples check the other two
    // candidates need.
    if (QDir(installed).exists()) {
        return installed;
    }
#endif
    return exeFolder;
}

QString ApplicationTitleFrom(const QString& productName) {
    QString title = productName;
    if (!title.contains(' ')) {
        return title;
    }
    // Any name with a blank loses at least its last word: "A B C" becomes "A B" and stops, being
    // under 41 characters.
    do {
        title = title.left(title.lastIndexOf(' '));
    } while (title.size() > 40 && title.contains(' '));
    return title;
}
