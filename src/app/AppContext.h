#pragma once
// What the window's procedures share: the prompts, the settings store, the random
// source, the application and working folders, and the application title.

#include <QString>
#include <functional>

#include "app/Prompts.h"

class SettingsStore;

class AppContext {
public:
    AppContext(Prompts& prompts, SettingsStore& settings);

    Prompts& prompts() { return prompts_; }
    SettingsStore& settings() { return settings_; }

    // Uniform in [0, 1).
    double Random() { return random_(); }
    void SetRandom(std::function<double()> random) { random_ = std::move(random); }

    // The folder that holds Samples, the cursor, the skin and the drag icon.
    const QString& ApplicationFolder() const { return applicationFolder_; }
    void SetApplicationFolder(QString folder) { applicationFolder_ = std::move(folder); }

    // T, the private working folder, and why it cannot be used (empty when it can).
    const QString& TempFolder() const { return tempFolder_; }
    const QString& TempFolderProblem() const { return tempFolderProblem_; }
    void SetTempFolder(QString folder, QString problem = {});
    // T when it is the user's own private folder, else empty: programs are unpacked into,
    // and run from, T only then.
    QString TempFolderForPrograms() const {
        return tempFolderProblem_.isEmpty() ? tempFolder_ : QString();
    }

    // The title of every message box that has none of its own.
    const QString& AppTitle() const { return appTitle_; }
    void SetAppTitle(QString title) { appTitle_ = std::move(title); }

    // A plain message box with the application title and no icon.
    MsgAnswer MsgBox(const QString& text, MsgButtons buttons = MsgButtons::Ok);

private:
    Prompts& prompts_;
    SettingsStore& settings_;
    std::function<double()> random_;
    QString applicationFolder_;
    QString tempFolder_;
    QString tempFolderProblem_;
    QString appTitle_ = QStringLiteral("Vocalyre");
};

// The executable's folder when it holds Samples/ (build tree, portable copy), else the
// installed data folder, else the executable's folder.
QString LocateApplicationFolder();
// The same for an executable in exeFolder. The installed data folder is looked for first
// relative to exeFolder (an installed tree that was moved or installed under another
// prefix), then where the build meant to install it.
QString LocateApplicationFolder(const QString& exeFolder);

// Removes everything from the last blank on while the name holds a blank and is longer
// than 40 characters; a name without a blank is used whole.
QString ApplicationTitleFrom(const QString& productName);
