/*
 * Answers every prompt without waiting for anyone: a message becomes one error line through the
 * report, and file, folder and link requests do nothing.
 */
#include "cli/ConsolePrompts.h"

#include "cli/ConsoleReport.h"

MsgAnswer ConsolePrompts::Message(const QString& text, const QString& title, MsgIcon /*icon*/,
                                  MsgButtons buttons) {
    // A title that is empty or just the program's name is dropped, since the report already starts
    // each line with the program name.
    const QString line =
        title.isEmpty() || title == QStringLiteral("Vocalyre") ? text : title + ": " + text;
    report_.Error(line);
    return buttons == MsgButtons::YesNo ? MsgAnswer::No : MsgAnswer::Ok;
}

bool ConsolePrompts::ShowOpen(FileDialogState& /*state*/) {
    return false;
}

bool ConsolePrompts::ShowSave(FileDialogState& /*state*/) {
    return false;
}

QString ConsolePrompts::BrowseForFolder(const QString& /*prompt*/, const QString& /*startFolder*/) {
    return {};
}

void ConsolePrompts::OpenUrl(const QUrl& /*url*/) {}
