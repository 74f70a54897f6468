/*
 * Drives Form1's ways of adding books end to end with scripted prompts: the Add File(s) open
 * dialog, the Add All folder picker with its recursive scan, drag and drop onto the list, and the
 * output-folder picker. BufferedPrompts wraps ScriptedPrompts so that an open-dialog answer too
 * long for its buffer throws a VbError. Each test gets a freshly shown Form1 whose first paint has
 * finished. It queues dialog answers or drops files, and where the work runs in the background it
 * waits for PendingAdditions to reach zero. It then checks rows, mouse pointer, saved settings and
 * shown messages.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "TreeFixture.h"
#include "app/SettingsStore.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

// The open dialog's answer buffer, as the real dialog has it: an answer longer than the
// buffer fails with "buffer too small".
class BufferedPrompts : public ScriptedPrompts {
public:
    // Lets the scripted answer through, then fails when its length reaches maxFileSize. With
    // 30000, an answer of 30000 characters throws kDialogBufferTooSmall and leaves fileName empty,
    // while 29999 characters are returned.
    bool ShowOpen(FileDialogState& state) override {
        const bool chosen = ScriptedPrompts::ShowOpen(state);
        if (chosen && state.fileName.size() >= state.maxFileSize) {
            state.fileName.clear();
            throw VbError(kDialogBufferTooSmall, QStringLiteral("buffer too small"));
        }
        return chosen;
    }
};

class AddingTest : public ::testing::Test {
protected:
    // ctx takes the prompts and env's settings by reference, so it depends on the member order
    // below: env and prompts are declared, and so constructed, before ctx.
    AddingTest() : ctx(prompts, *env.settings) {}
    void SetUp() override {
        form = std::make_unique<Form1>(ctx);
        ASSERT_TRUE(form->Form_Load());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The first paint unpacks the tool set under the hourglass.
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 20000))
            << "the first paint never finished";
    }
    void TearDown() override { form.reset(); }

    // Waits up to 60 s for every background addition to drain, and returns false on a timeout.
    bool WaitIdle() {
        return WaitUntil([&] { return form->PendingAdditions() == 0; }, 60000);
    }
    static QStringList Sorted(QStringList l) {
        l.sort();
        return l;
    }
    // Sends a drag over the list and, when it is accepted, the drop; returns whether the
    // list accepted the drag.
    bool Drop(QMimeData* data) {
        QWidget* view = form->ListView1->viewport();
        const QPoint at(10, 10);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view, &move);
        // The drag counts as accepted only if both the enter and the move event were accepted.
        const bool accepted = enter.isAccepted() && move.isAccepted();
        // The drop is sent even after a refused drag, so tests of refused data also show that the
        // drop event adds nothing.
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(view, &drop);
        return accepted;
    }
    // Wraps each path as a local file URL in one mime payload, keeping the given order.
    bool DropPaths(const QStringList& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const QString& p : paths) {
            urls << QUrl::fromLocalFile(p);
        }
        data.setUrls(urls);
        return Drop(&data);
    }

    TestEnv env;
    BufferedPrompts prompts;
    AppContext ctx;
    std::unique_ptr<Form1> form;
};

// A single chosen file is added exactly as the dialog answered, doubled slash included. The dialog
// must open empty, with the stated title, the epub filter, a 30000-character buffer and all four
// flags.
TEST_F(AddingTest, DialogSetupAndOneFileAddedUnchanged) {
    prompts.fileAnswers.push_back("/odd//place/Book One.epub");
    QTest::mouseClick(form->PushButton3, Qt::LeftButton);
    ASSERT_EQ(prompts.openDialogs.size(), 1u);
    const FileDialogState& d = prompts.openDialogs[0];
    EXPECT_EQ(d.fileName, "");
    EXPECT_EQ(d.title, "Add File(s) - Use Ctrl & Shift to select multiple files");
    EXPECT_EQ(d.filter, "EPUB Files (*.epub)|*.epub");
    EXPECT_EQ(d.maxFileSize, 30000);
    EXPECT_TRUE(d.flags & DialogFlags::AllowMultiSelect);
    EXPECT_TRUE(d.flags & DialogFlags::Explorer);
    EXPECT_TRUE(d.flags & DialogFlags::LongNames);
    EXPECT_TRUE(d.flags & DialogFlags::ReadOnly);
    EXPECT_EQ(form->Rows(), QStringList({"/odd//place/Book One.epub"}));
}

// A multi-file answer is NUL-separated, folder first, and each name is joined to that folder in
// the order given. A root folder gives /x.epub, not //x.epub. Repeating an answer adds its rows
// again, so duplicates are kept.
TEST_F(AddingTest, SeveralFilesAreJoinedToTheirFolderAndNormalised) {
    const QChar nul(0);
    prompts.fileAnswers.push_back("/books" + QString(nul) + "b.epub" + nul + "a.epub");
    prompts.fileAnswers.push_back("/" + QString(nul) + "x.epub" + nul + "y.epub");
    prompts.fileAnswers.push_back("/books" + QString(nul) + "b.epub" + nul + "a.epub");
    for (int i = 0; i < 3; ++i) {
        form->PushButton3_Click();
    }
    EXPECT_EQ(form->Rows(), QStringList({"/books/b.epub", "/books/a.epub", "/x.epub", "/y.epub",
                                         "/books/b.epub", "/books/a.epub"}));
}

// An empty answer is a cancel: the existing row stays and no message appears.
TEST_F(AddingTest, CancelAddsNothing) {
    form->AddRow("/kept.epub");
    prompts.fileAnswers.push_back("");
    form->PushButton3_Click();
    EXPECT_EQ(form->Rows(), QStringList({"/kept.epub"}));
    EXPECT_TRUE(prompts.messages.empty());
}

// Repeats the name until the answer reaches at least 30000 characters, the buffer size, so
// BufferedPrompts throws. The form then shows the too-many-files message, with the app title, no
// icon and an OK button, and adds nothing.
TEST_F(AddingTest, TooManyFilesShowsItsMessageAndAddsNothing) {
    QString answer = "/books";
    while (answer.size() < 30000) {
        answer += QChar(0) + QStringLiteral("a-rather-long-book-name.epub");
    }
    prompts.fileAnswers.push_back(answer);
    form->PushButton3_Click();
    EXPECT_EQ(form->RowCount(), 0);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].text,
              "You've selected too many files to add.\r\rPlease try adding via the \"Add All\" "
              "button.");
    EXPECT_EQ(prompts.messages[0].title, ctx.AppTitle());
    EXPECT_EQ(prompts.messages[0].icon, MsgIcon::None);
    EXPECT_EQ(prompts.messages[0].buttons, MsgButtons::Ok);
}

// Add All walks into subfolders and keeps only files whose extension is epub, in any letter case.
// Names starting with ~ or a dot are left out. The picker opens on the saved LastFolder, and the
// chosen folder is saved back without its trailing slash, together with epub as Extension.
TEST_F(AddingTest, AddAllScansTheChosenFolderForBooks) {
    Tree t;
    t.File("book.epub");
    t.File("~book.epub");
    t.File("notes.txt");
    t.File("sub/more.EPUB");
    t.File(".hidden-archive.epub");
    env.settings->Save("LastFolder", "/where/we/were");
    prompts.folderAnswers.push_back(t.Root() + "/");
    QTest::mouseClick(form->PushButton1, Qt::LeftButton);
    // Checked straight after the click, while the scan is still queued, then again once
    // PendingAdditions is zero.
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    EXPECT_EQ(Sorted(form->Rows()), QStringList({t.Path("book.epub"), t.Path("sub/more.EPUB")}));
    ASSERT_EQ(prompts.folderBrowses.size(), 1u);
    EXPECT_EQ(prompts.folderBrowses[0].first, "Please select folder:");
    EXPECT_EQ(prompts.folderBrowses[0].second, "/where/we/were");
    EXPECT_EQ(env.settings->Get("Extension"), "epub");
    EXPECT_EQ(env.settings->Get("LastFolder"), t.Root());
    EXPECT_TRUE(prompts.messages.empty());
}

// An empty picker answer is a cancel: nothing is queued, the pointer stays default and LastFolder
// is kept.
TEST_F(AddingTest, CancellingThePickerChangesNothing) {
    env.settings->Save("LastFolder", "/before");
    prompts.folderAnswers.push_back("");
    form->PushButton1_Click();
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    EXPECT_EQ(form->PendingAdditions(), 0);
    EXPECT_EQ(env.settings->Get("LastFolder"), "/before");
}

// 400 folders keep the scan running during both removal attempts. Delete on the selected row and
// Clear List are both refused, so /first.epub stays first and the 400 books end up after it.
TEST_F(AddingTest, RemovalsWaitWhileAddAllScans) {
    Tree t;
    for (int i = 0; i < 400; ++i) {
        t.File(QStringLiteral("d%1/e/book%1.epub").arg(i));
    }
    form->AddRow("/first.epub");
    form->ListView1->topLevelItem(0)->setSelected(true);
    prompts.folderAnswers.push_back(t.Root());
    form->PushButton1_Click();
    form->ListView1_KeyDown(Qt::Key_Delete);
    form->PushButton10_Click();
    EXPECT_EQ(form->RowText(1), "/first.epub");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->RowCount(), 401);
}

// Closing the window cancels the scan at once: no pending additions, default pointer, and after
// 300 ms still no rows delivered.
TEST_F(AddingTest, ClosingTheWindowEndsTheScan) {
    Tree t;
    for (int i = 0; i < 300; ++i) {
        t.File(QStringLiteral("d%1/e%1/book.epub").arg(i));
    }
    prompts.folderAnswers.push_back(t.Root());
    form->PushButton1_Click();
    form->close();
    EXPECT_EQ(form->PendingAdditions(), 0);
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    // Rows found before the close never arrive, and none after it.
    QTest::qWait(300);
    EXPECT_EQ(form->RowCount(), 0);
}

// The tightened limit makes the scan of the first dropped folder fail. onMessage lifts the limit
// when the report is shown, so the second dropped folder, a, scans normally. The report is titled
// Application Error, uses a warning icon, and its text names the scan's location and line.
TEST_F(AddingTest, ScanFailuresAreReportedWithTheScansLocation) {
    Tree t;
    t.File("a/x.epub");
    DescriptorLimit limit;
    prompts.onMessage = [&](const ShownMessage&) { limit.Lift(); };
    ASSERT_TRUE(limit.Tighten());
    DropPaths({t.Root(), t.Path("a")});
    // The limit is lifted again after the wait, in case no message ever lifted it.
    const bool idle = WaitIdle();
    limit.Lift();
    ASSERT_TRUE(idle);
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_EQ(prompts.messages[0].title, "Application Error");
    EXPECT_EQ(prompts.messages[0].icon, MsgIcon::Warning);
    EXPECT_TRUE(prompts.messages[0].text.contains(
        "\r\nin Tarnwhistle2021/08/31.AddFolder.GetSubDirectories2016 at line 106\r\r"))
        << prompts.messages[0].text.toStdString();
    // The second dropped folder is still added after the report.
    EXPECT_TRUE(form->Rows().contains(t.Path("a/x.epub")));
}

// A drop keeps its items in order: the lone file of any type, then the folder's files, then a path
// that no longer exists, then the lone file again as a duplicate. The folder's files include
// non-books and subfolder files but leave out the ~ name, and they are sorted because their order
// is the file system's. The lone file sits beside the tree root, outside the dropped folder, and
// is removed at the end. Unlike Add All, a drop does not touch LastFolder.
TEST_F(AddingTest, DroppedFilesAndFoldersAreAddedInOrder) {
    Tree t;
    t.File("book.epub");
    t.File("~book.epub");
    t.File("notes.txt");
    t.File("sub/more.EPUB");
    const QString lone = t.File("../lone-" + QFileInfo(t.Root()).fileName() + ".pdf");
    env.settings->Save("LastFolder", "/untouched");
    ASSERT_TRUE(DropPaths({lone, t.Root(), "/no/longer/here.epub", lone}));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    const QStringList rows = form->Rows();
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], lone);
    EXPECT_EQ(Sorted(rows.mid(1, 3)),
              QStringList({t.Path("book.epub"), t.Path("notes.txt"), t.Path("sub/more.EPUB")}));
    EXPECT_EQ(rows[4], "/no/longer/here.epub");
    EXPECT_EQ(rows[5], lone);
    EXPECT_EQ(env.settings->Get("LastFolder"), "/untouched");
    QFile::remove(lone);
}

// Two sibling folders dropped together give each of their files, nested ones included, exactly
// once.
TEST_F(AddingTest, TwoDroppedFoldersAddEachFileOnce) {
    Tree t;
    t.File("one/a.epub");
    t.File("one/deep/b.epub");
    t.File("two/c.epub");
    ASSERT_TRUE(DropPaths({t.Path("one"), t.Path("two")}));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Sorted(form->Rows()),
              QStringList({t.Path("one/a.epub"), t.Path("one/deep/b.epub"), t.Path("two/c.epub")}));
}

// Neither a file name with a newline nor a URL with an invalid UTF-8 escape stops the drop. Three
// rows arrive, the first being the newline path and the last fine.epub, which is never created;
// the middle row's text is not checked.
TEST_F(AddingTest, OddDroppedPathsDoNotStopTheRest) {
    Tree t;
    const QString newline = t.File(QString::fromUtf8("new\nline.epub"));
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(newline), QUrl(QStringLiteral("file:///tmp/bad%FF.epub")),
                  QUrl::fromLocalFile(t.Path("fine.epub"))});
    ASSERT_TRUE(Drop(&data));
    ASSERT_TRUE(WaitIdle());
    const QStringList rows = form->Rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0], newline);
    EXPECT_EQ(rows[2], t.Path("fine.epub"));
}

// The drag is refused for plain text, for a web URL, and for a mix of local and web URLs, so one
// non-local URL spoils the whole list. No row appears, even though Drop still sends the drop
// event.
TEST_F(AddingTest, OnlyLocalFileListsAreAccepted) {
    QMimeData text;
    text.setText("/some/path.epub");
    EXPECT_FALSE(Drop(&text));
    QMimeData web;
    web.setUrls({QUrl("https://example.org/book.epub")});
    EXPECT_FALSE(Drop(&web));
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile("/a.epub"), QUrl("https://example.org/book.epub")});
    EXPECT_FALSE(Drop(&mixed));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(form->RowCount(), 0);
}

// Text3 gets a trailing slash only when it lacks one, and is saved under Text3. LastFolderDot
// keeps the folder without the slash, except root, which stays /. The picker opens at LastFolder,
// the Add All folder, not at LastFolderDot.
TEST_F(AddingTest, OutputFolderButtonFillsText3) {
    const struct {
        const char* answer;
        const char* text3;
        const char* dot;
    } cases[] = {
        {"/", "/", "/"}, {"/books", "/books/", "/books"}, {"/books/", "/books/", "/books"}};
    for (const auto& c : cases) {
        env.settings->Save("LastFolder", "/last/add");
        prompts.folderAnswers.push_back(c.answer);
        QTest::mouseClick(form->PushButton9, Qt::LeftButton);
        EXPECT_EQ(form->Text3->text(), c.text3);
        EXPECT_EQ(env.settings->Get("Text3"), c.text3);
        EXPECT_EQ(env.settings->Get("LastFolderDot"), c.dot);
        EXPECT_EQ(prompts.folderBrowses.back().second, "/last/add");
    }
}

// Cancelling leaves Text3 and both folder settings as they were.
TEST_F(AddingTest, CancellingTheOutputFolderPickerChangesNothing) {
    form->Text3->setText("/out/");
    env.settings->Save("LastFolderDot", "/dot");
    env.settings->Save("LastFolder", "/add");
    prompts.folderAnswers.push_back("");
    form->PushButton9_Click();
    EXPECT_EQ(form->Text3->text(), "/out/");
    EXPECT_EQ(env.settings->Get("LastFolderDot"), "/dot");
    EXPECT_EQ(env.settings->Get("LastFolder"), "/add");
}

// Add All saves t's root as LastFolder, so the output picker that follows opens there.
TEST_F(AddingTest, OutputFolderPickerOpensWhereAddAllLastWent) {
    Tree t;
    prompts.folderAnswers.push_back(t.Root());
    form->PushButton1_Click();
    ASSERT_TRUE(WaitIdle());
    prompts.folderAnswers.push_back("");
    form->PushButton9_Click();
    ASSERT_EQ(prompts.folderBrowses.size(), 2u);
    EXPECT_EQ(prompts.folderBrowses[1].second, t.Root());
}

}  // namespace
