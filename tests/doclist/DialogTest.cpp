/*
 * Exercises QtPrompts against real QFileDialog windows. ShowOpen and BrowseForFolder block, so
 * AnswerNextDialog first arms a timer that finds the modal dialog once it is open, types into it,
 * and accepts or rejects it. The tests check how a single and a multiple selection come back in
 * fileName, the buffer-size error, and the folder each dialog opens on.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

#include "TreeFixture.h"
#include "app/VbError.h"
#include "support/QtPrint.h"
#include "ui/QtPrompts.h"

namespace {

// Answers the next file dialog that opens: types the given text into its file name box
// and accepts, or cancels when the text is empty.
void AnswerNextDialog(const QString& folder, const QString& typed, QString* shownFolder,
                      int attempts = 200) {
    // Retries every 50 ms up to attempts times (200 by default, about 10 s), because the timer is
    // armed before the blocking call opens the dialog.
    QTimer::singleShot(50, [=] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            if (attempts > 0) {
                AnswerNextDialog(folder, typed, shownFolder, attempts - 1);
            } else {
                ADD_FAILURE() << "no file dialog opened within 10 s";
            }
            return;
        }
        // Records the folder the dialog opened on, before it is changed below.
        if (shownFolder) {
            *shownFolder = dialog->directory().absolutePath();
        }
        if (typed.isEmpty()) {
            dialog->reject();
            return;
        }
        // Sets the folder the typed names are resolved in. The name box is then looked up by its
        // object name in the widget dialog.
        dialog->setDirectory(folder);
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setText(typed);
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// Builds an Add File(s) request; maxFileSize is the buffer the returned answer must fit.
FileDialogState AddFilesDialog(int maxFileSize = 30000) {
    FileDialogState state;
    state.title = QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files");
    state.filter = QStringLiteral("EPUB Files (*.epub)|*.epub");
    state.flags = DialogFlags::AllowMultiSelect | DialogFlags::Explorer;
    state.maxFileSize = maxFileSize;
    return state;
}

// One selection comes back as its full path. Several come back as the folder followed by each
// name, NUL-separated, so two files give three parts in whatever order the dialog lists them. A
// rejected dialog makes ShowOpen return false.
TEST(QtPromptsOpen, OneFileIsItsPathSeveralAreFolderThenNames) {
    Tree t;
    t.File("a.epub");
    t.File("b.epub");
    QtPrompts prompts;

    FileDialogState one = AddFilesDialog();
    AnswerNextDialog(t.Root(), "a.epub", nullptr);
    ASSERT_TRUE(prompts.ShowOpen(one));
    EXPECT_EQ(one.fileName, t.Path("a.epub"));

    FileDialogState several = AddFilesDialog();
    QString opened;
    AnswerNextDialog(t.Root(), "\"b.epub\" \"a.epub\"", &opened);
    ASSERT_TRUE(prompts.ShowOpen(several));
    const QStringList parts = several.fileName.split(QChar(0));
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], t.Root());
    EXPECT_TRUE(parts.contains("a.epub") && parts.contains("b.epub"));
    // The second dialog opened where the first one was left.
    EXPECT_EQ(opened, t.Root());

    FileDialogState cancelled = AddFilesDialog();
    AnswerNextDialog(t.Root(), "", nullptr);
    EXPECT_FALSE(prompts.ShowOpen(cancelled));
}

// The buffer is exactly answer.size() characters long, and that fails with kDialogBufferTooSmall.
// One character more is enough, so the answer must be strictly shorter than the buffer.
TEST(QtPromptsOpen, AnAnswerLongerThanTheBufferFails) {
    Tree t;
    t.File("a.epub");
    t.File("b.epub");
    QtPrompts prompts;
    const QString answer = t.Root() + QChar(0) + "b.epub" + QChar(0) + "a.epub";
    FileDialogState tight = AddFilesDialog(static_cast<int>(answer.size()));
    AnswerNextDialog(t.Root(), "\"b.epub\" \"a.epub\"", nullptr);
    try {
        prompts.ShowOpen(tight);
        ADD_FAILURE() << "no error for an answer that does not fit";
    } catch (const VbError& e) {
        EXPECT_EQ(e.Number(), kDialogBufferTooSmall);
    }
    FileDialogState roomy = AddFilesDialog(static_cast<int>(answer.size()) + 1);
    AnswerNextDialog(t.Root(), "\"b.epub\" \"a.epub\"", nullptr);
    EXPECT_TRUE(prompts.ShowOpen(roomy));
}

// The picker opens on the start folder and returns the chosen folder with its trailing slash
// removed, while root stays /. A rejected picker returns an empty string.
TEST(QtPromptsBrowse, OpensOnTheStartFolderAndReturnsThePathWithoutTrailingSlash) {
    Tree t;
    t.Folder("Books");
    QtPrompts prompts;
    QString opened;
    AnswerNextDialog(t.Root(), t.Path("Books") + "/", &opened);
    EXPECT_EQ(prompts.BrowseForFolder("Please select folder:", t.Root()), t.Path("Books"));
    EXPECT_EQ(opened, t.Root());
    AnswerNextDialog("/", "/", nullptr);
    EXPECT_EQ(prompts.BrowseForFolder("Please select folder:", t.Root()), "/");
    AnswerNextDialog(t.Root(), "", nullptr);
    EXPECT_EQ(prompts.BrowseForFolder("Please select folder:", t.Root()), "");
}

}  // namespace
