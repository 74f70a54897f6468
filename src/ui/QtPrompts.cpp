/*
 * Puts the app's prompts on screen with Qt: message boxes, open and save file dialogs, a folder
 * picker, and the desktop's URL handler. Both file dialogs take the classic pipe-separated filter
 * string and turn it into Qt name filters through NameFiltersFrom. ShowOpen keeps the folder of
 * the last files picked in lastOpenFolder_ and opens there the next time. It hands several picks
 * back as the folder followed by NUL-separated names. Each dialog is parented to owner_, which is
 * null when no owner is set or the owner widget is gone.
 */
#include "ui/QtPrompts.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app/FileRoutines.h"
#include "app/VbError.h"

MsgAnswer QtPrompts::Message(const QString& text, const QString& title, MsgIcon icon,
                             MsgButtons buttons) {
    // owner_ is a QPointer, so a destroyed owner reads as null here and the box opens without a
    // parent.
    QMessageBox box(owner_);
    box.setWindowTitle(title);
    // Message texts use CR LF and lone CRs as line breaks.
    QString shown = text;
    shown.replace("\r\n", "\n");
    shown.replace('\r', '\n');
    box.setText(shown);
    switch (icon) {
        case MsgIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
    }
    // YesNo is the only choice offered; any other buttons value shows a single OK, and the answer
    // is Ok however the box is closed.
    if (buttons == MsgButtons::YesNo) {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        return box.exec() == QMessageBox::Yes ? MsgAnswer::Yes : MsgAnswer::No;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return MsgAnswer::Ok;
}

// Pairs are taken two parts at a time. "Text (*.txt)|*.txt;*.text|All|*.*|" splits into five
// parts, the last one empty, and gives "Text (*.txt *.text)" and "All (*.*)". A lone trailing part
// is dropped, and so is a pair whose description is empty.
QStringList NameFiltersFrom(const QString& filter) {
    const QStringList parts = filter.split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) {
            continue;
        }
        QString description = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        if (!description.contains('(')) {
            description += " (" + patterns + ")";
        } else {
            // Qt reads the patterns from the parentheses; make them the real ones.
            description =
                description.left(description.indexOf('(')).trimmed() + " (" + patterns + ")";
        }
        filters << description;
    }
    return filters;
}

bool QtPrompts::ShowOpen(FileDialogState& state) {
    QFileDialog dialog(owner_, state.title.isEmpty() ? QStringLiteral("Open") : state.title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    const bool multi = (state.flags & DialogFlags::AllowMultiSelect) != 0;
    dialog.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    const QStringList filters = NameFiltersFrom(state.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (!lastOpenFolder_.isEmpty()) {
        // No initial folder is asked for: open where the user last picked files.
        dialog.setDirectory(lastOpenFolder_);
    }
    if (!state.fileName.isEmpty()) {
        dialog.selectFile(state.fileName);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return false;
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return false;
    }
    // The folder is remembered as soon as the dialog returns files, even if the buffer check below
    // then throws.
    lastOpenFolder_ = QFileInfo(files.first()).absolutePath();
    QString answer;
    if (files.size() == 1) {
        answer = files.first();
    } else {
        // The classic multi-select answer: the folder, then each name, NUL-separated.
        answer = QFileInfo(files.first()).absolutePath();
        // Three picks /a/x, /a/y and /a/z give "/a", NUL, "x", NUL, "y", NUL, "z". Every name is
        // put after the first file's folder.
        for (const QString& f : files) {
            answer += QChar(0) + QFileInfo(f).fileName();
        }
    }
    // The answer must leave room for its terminating NUL, as in the classic buffer.
    if (answer.size() >= state.maxFileSize) {
        // Sizes count UTF-16 units: with maxFileSize 260, answers of up to 259 units pass. On a
        // throw, state.fileName keeps its old value.
        throw VbError(kDialogBufferTooSmall,
                      QStringLiteral("The file name buffer is too small to store the "
                                     "selected file name(s)."));
    }
    state.fileName = answer;
    return true;
}

bool QtPrompts::ShowSave(FileDialogState& state) {
    QFileDialog dialog(owner_, state.title.isEmpty() ? QStringLiteral("Save") : state.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Without OverwritePrompt, picking an existing file replaces it with no question asked.
    if ((state.flags & DialogFlags::OverwritePrompt) == 0) {
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    const QStringList filters = NameFiltersFrom(state.filter);
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    // Neither state.fileName nor lastOpenFolder_ is used to set up the save dialog; the field only
    // receives the chosen name.
    state.fileName = dialog.selectedFiles().first();
    return true;
}

QString QtPrompts::BrowseForFolder(const QString& prompt, const QString& startFolder) {
    return WithoutTrailingSlash(
        QFileDialog::getExistingDirectory(owner_, prompt, startFolder, QFileDialog::ShowDirsOnly));
}

// The result of openUrl is ignored, so a URL that fails to open is not reported.
void QtPrompts::OpenUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}
