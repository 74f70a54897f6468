/*
 * Drives the main window Form1 through its text features with scripted prompts. The first paint
 * unpacks the tool set under a busy caption. A book click converts an EPUB into the Text2 pane,
 * and the later click wins. The load, save and clear buttons move text between the pane and the
 * disk. The fixture loads the form over the test context and counts calls to the end-application
 * hook; Load must run before anything else touches the form, and Unpacked shows the window and
 * waits for the first paint's work to end.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include "app/FileRoutines.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

namespace {

class Form1Text : public ::testing::Test {
protected:
    Form1& Load() {
        form = std::make_unique<Form1>(*env.ctx);
        // Counts calls to end the application instead of letting the program end, so the effect of
        // closing can be checked.
        form->SetEndApplication([this] { ++ended; });
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }
    // Shows the window and waits for the first paint's unpacking to end.
    void Unpacked() {
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 20000))
            << "the first paint never finished";
    }
    QByteArray ReadBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
    int ended = 0;
};

}  // namespace

TEST_F(Form1Text, FirstPaintUnpacksTheToolSetUnderTheLoadingCaption) {
    Form1& f = Load();
    ASSERT_TRUE(f.FirstPaintPending);
    // A direct paint call starts the unpacking; the loading caption and the busy pointer stay
    // until it finishes.
    f.Form_Paint();
    EXPECT_EQ(f.windowTitle(), "Loading software... please wait.");
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
    ASSERT_TRUE(WaitUntil([&] { return !f.FirstPaintPending; }, 20000));
    EXPECT_EQ(f.windowTitle(), "Vocalyre");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    const QString launcher = env.Temp() + "/calibre/ebook-convert";
    EXPECT_TRUE(QFileInfo(launcher).isExecutable());
    // The archive is deleted once it has been unpacked.
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre.zip"));
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();

    // A later paint does nothing.
    DeleteFolderTree(env.Temp() + "/calibre");
    f.Form_Paint();
    f.show();
    f.repaint();
    // Only lets events run for 300 ms, because the condition never holds.
    WaitUntil([] { return false; }, 300);
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre"));
    EXPECT_EQ(f.windowTitle(), "Vocalyre");
}

TEST_F(Form1Text, ABookAskedForDuringTheUnpackingWaitsForTheConverter) {
    Form1& f = Load();
    const QString book = env.Root() + "/early.epub";
    ASSERT_EQ(WriteEpub(book, "2.0", "Early", {"<p>Morning frost on the gate.</p>"}), "");
    f.Form_Paint();
    // The book is asked for while the unpacking is still running, so the conversion has to wait
    // until the converter exists.
    ASSERT_TRUE(f.TextWorkRunning());
    f.ShowBookText(book);
    ASSERT_TRUE(WaitUntil([&] { return !f.TextWorkRunning(); }, 120000));
    EXPECT_FALSE(f.FirstPaintPending);
    EXPECT_TRUE(f.Text2->toPlainText().contains("Morning frost on the gate."))
        << f.Text2->toPlainText().toStdString();
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();
}

TEST_F(Form1Text, ALeftoverArchiveIsUsedAndRemoved) {
    // An archive left from an earlier run, holding an executable converter and an extra file, must
    // be unpacked as it is found and then deleted.
    ASSERT_EQ(WriteZip(env.Temp() + "/calibre.zip",
                       {{"ebook-convert", "#!/bin/sh\nexit 0\n", ZipItem::File, 0755u},
                        {"left/over.txt", "from an earlier run"}}),
              "");
    Load();
    Unpacked();
    EXPECT_EQ(ReadBytes(env.Temp() + "/calibre/left/over.txt"), "from an earlier run");
    EXPECT_EQ(ReadBytes(env.Temp() + "/calibre/ebook-convert"), "#!/bin/sh\nexit 0\n");
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre.zip"));
}

TEST_F(Form1Text, UnwritableBaseFolderWarnsAndTheProgramGoesOn) {
    // A file where the base folder should be: nothing can be created beneath it (this
    // holds for every user, unlike a folder without write permission).
    const QString base = env.WriteFile("locked", "a file, not a folder");
    // TEMP names a file, so no private folder can be created beneath it.
    qputenv("TEMP", base.toLocal8Bit());
    TestEnv& e = env;
    // A new context is built because the fixture's own context was created before TEMP changed.
    AppContext ctx(e.prompts, *e.settings);
    ctx.SetRandom([] { return 0.5; });
    Form1 f(ctx);
    ASSERT_TRUE(f.Form_Load());
    const QString t = ctx.TempFolder();
    ASSERT_FALSE(e.prompts.messages.empty());
    EXPECT_TRUE(e.prompts.messages[0].text.startsWith("Software cannot access your TEMP folder."));
    // The warning names the folder that the context settled on.
    EXPECT_TRUE(e.prompts.messages[0].text.contains(t));
    f.show();
    // The first paint still completes, and the window goes back to normal.
    ASSERT_TRUE(WaitUntil([&] { return !f.FirstPaintPending; }, 20000));
    EXPECT_EQ(f.windowTitle(), "Vocalyre");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
}

TEST_F(Form1Text, ARefusedWorkingFolderIsGivenNoPrograms) {
    // The private folder's name is taken by a link into a folder someone else could fill.
    const QString base = env.Root() + "/shared";
    const QString elsewhere = env.Root() + "/elsewhere";
    QDir().mkpath(base);
    QDir().mkpath(elsewhere);
    // The per-user folder name is taken by a link, which the context must refuse as a working
    // folder.
    ASSERT_TRUE(QFile::link(elsewhere, base + "/vocalyre-" + QString::number(::getuid())));
    qputenv("TEMP", base.toLocal8Bit());
    AppContext ctx(env.prompts, *env.settings);
    ctx.SetRandom([] { return 0.5; });
    ASSERT_FALSE(ctx.TempFolderProblem().isEmpty());
    Form1 f(ctx);
    ASSERT_TRUE(f.Form_Load());
    f.show();
    ASSERT_TRUE(WaitUntil([&] { return !f.FirstPaintPending; }, 20000));
    // Nothing is unpacked into the link's target.
    EXPECT_FALSE(PathExists(elsewhere + "/calibre"));
    EXPECT_FALSE(PathExists(elsewhere + "/calibre.zip"));
    // Even a converter planted there is never run.
    env.WriteFile(elsewhere + "/calibre/ebook-convert",
                  "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
    ::chmod(QFile::encodeName(elsewhere + "/calibre/ebook-convert").constData(), 0755);
    const QString book = env.Root() + "/b.epub";
    ASSERT_EQ(WriteEpub(book, "2.0", "B", {"<p>Words.</p>"}), "");
    f.Text2->setPlainText("before");
    // The converter planted by hand must not run: the pane is emptied and no "ran" file appears.
    f.ShowBookText(book);
    ASSERT_TRUE(WaitUntil([&] { return !f.TextWorkRunning(); }, 20000));
    EXPECT_EQ(f.Text2->toPlainText(), "");
    EXPECT_FALSE(PathExists(elsewhere + "/calibre/ran"));
}

TEST_F(Form1Text, BookClickShowsCleanTextAndTheLaterClickWins) {
    Form1& f = Load();
    Unpacked();
    const QString first = env.Root() + "/shelf é/first book.epub";
    const QString second = env.Root() + "/shelf é/second \"book\".epub";
    QDir().mkpath(env.Root() + "/shelf é");
    ASSERT_EQ(WriteEpub(first, "2.0", "One", {"<p>Harbour bells rang twice.</p>"}), "");
    ASSERT_EQ(WriteEpub(second, "3.0", "Two",
                        {"<p>Orchard ladders leaned on the wall.</p><p>Then rain.</p>"}),
              "");
    f.Text2->setPlainText("old text");
    f.ShowBookText(first);
    // The pointer turns busy as soon as the first click starts its work.
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    // The second click comes before the first conversion ends, and only its text may reach the
    // pane.
    f.ShowBookText(second);
    ASSERT_TRUE(WaitUntil([&] { return !f.TextWorkRunning(); }, 120000));
    // Extra time in which a late first result would have arrived.
    WaitUntil([] { return false; }, 300);
    const QString text = f.Text2->toPlainText();
    EXPECT_TRUE(text.contains("Orchard ladders leaned on the wall.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Then rain.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Harbour"));
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();

    // A book that cannot be converted empties the pane.
    f.ShowBookText(env.Root() + "/missing.epub");
    ASSERT_TRUE(WaitUntil([&] { return !f.TextWorkRunning(); }, 120000));
    // A failed conversion replaces the old text with empty text and shows no message.
    EXPECT_EQ(f.Text2->toPlainText(), "");
    EXPECT_TRUE(env.prompts.messages.empty());

    // The window answers while a book converts; closing removes the tool set and keeps
    // the last result file.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // A 20 ms timer shows that the event loop keeps running during the conversion; 5 ticks need at
    // least about 100 ms of free loop time.
    timer.start(20);
    f.ShowBookText(first);
    ASSERT_TRUE(WaitUntil([&] { return !f.TextWorkRunning(); }, 120000));
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(f.Text2->toPlainText().contains("Harbour bells rang twice."));
    // Closing calls the end hook once, removes the unpacked folder and leaves the result file.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre"));
    EXPECT_TRUE(PathExists(env.Temp() + "/epub_result.txt"));
}

TEST_F(Form1Text, ClosingEndsARunningConverter) {
    Form1& f = Load();
    Unpacked();
    // A converter that hangs: it notes its process id and sleeps.
    const QString converter = env.Temp() + "/calibre/ebook-convert";
    const QString pidFile = env.Root() + "/converter.pid";
    QFile::remove(converter);
    // exec makes the sleep take over the shell's process, so the recorded pid belongs to the
    // hanging converter itself.
    env.WriteFile(converter, ("#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 60\n").toUtf8());
    ::chmod(QFile::encodeName(converter).constData(), 0755);
    f.ShowBookText(env.Root() + "/any.epub");
    // Waits until the pid has been written, which shows that the converter really started.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(pidFile).size() > 0; }, 20000));
    QFile pf(pidFile);
    ASSERT_TRUE(pf.open(QIODevice::ReadOnly));
    const pid_t pid = pf.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    // kill with signal 0 only tests whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "running before the close";
    EXPECT_TRUE(f.close());
    // After the close, the process must be gone within 5 seconds.
    EXPECT_TRUE(WaitUntil([&] { return ::kill(pid, 0) != 0; }, 5000))
        << "the converter outlived the window";
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre"));
}

TEST_F(Form1Text, LoadAppendsTheFileBlockByBlock) {
    Form1& f = Load();
    QByteArray bytes;
    for (int i = 0; i < 150000; ++i) {
        // Letters cycle a to z, and a line break replaces every 97th byte; 150,000 bytes is enough
        // to be appended in three blocks.
        bytes += static_cast<char>(i % 97 == 96 ? '\n' : 'a' + i % 26);
    }
    bytes[10] = static_cast<char>(0xE9);  // é in the single-byte page
    bytes[500] = '\r';                    // a CR LF pair
    bytes[501] = '\n';
    const QString path = env.WriteFile("long text.txt", bytes);
    env.prompts.fileAnswers.push_back(path);
    f.Text2->setPlainText("to be replaced");
    // Counts textChanged signals: one for clearing the pane plus one per appended block.
    QSignalSpy changes(f.Text2, &QPlainTextEdit::textChanged);
    f.PushButton4->click();
    // The pane holds lines: a CR LF pair is one line break there.
    EXPECT_EQ(f.Text2->toPlainText(), QString::fromLatin1(bytes).replace("\r\n", "\n"));
    EXPECT_GE(changes.count(), 4) << "the clearing and each of the three blocks";
    ASSERT_EQ(env.prompts.openDialogs.size(), 1u);
    // The filter pairs each label with its pattern, with bars between them.
    EXPECT_EQ(env.prompts.openDialogs[0].filter, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    // The dialog opens with no file name set.
    EXPECT_EQ(env.prompts.openDialogs[0].fileName, "");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);

    // An empty file gives an empty pane.
    env.prompts.fileAnswers.push_back(env.WriteFile("empty.txt", ""));
    f.PushButton4->click();
    EXPECT_EQ(f.Text2->toPlainText(), "");
}

TEST_F(Form1Text, SaveWritesTheTextAndCrLf) {
    Form1& f = Load();
    f.Text2->setPlainText("abc");
    const QString target = env.Root() + "/saved";
    env.prompts.fileAnswers.push_back(target);
    f.PushButton5->click();
    EXPECT_EQ(ReadBytes(target), QByteArray("abc\r\n"));
    ASSERT_EQ(env.prompts.saveDialogs.size(), 1u);
    const FileDialogState& d = env.prompts.saveDialogs[0];
    // The flag value is compared as a whole, and the overwrite prompt is not among its bits.
    EXPECT_EQ(d.flags, 2621953u);
    EXPECT_EQ(d.title, "Save");
    EXPECT_EQ(d.filter, "Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
    EXPECT_EQ(d.fileName, "");
    EXPECT_EQ(d.flags & DialogFlags::OverwritePrompt, 0u);

    // The load dialog that follows keeps the title and flags the save left.
    env.prompts.fileAnswers.push_back(target);
    // The dialog state carries over from the save to the load, so the title and flags are those
    // left by the save.
    f.PushButton4->click();
    ASSERT_EQ(env.prompts.openDialogs.size(), 1u);
    EXPECT_EQ(env.prompts.openDialogs[0].title, "Save");
    EXPECT_EQ(env.prompts.openDialogs[0].flags, 2621953u);
    // Saving and loading again adds one line end each time; line breaks are CR LF.
    EXPECT_EQ(f.Text2->toPlainText(), "abc\n");
    env.prompts.fileAnswers.push_back(target);
    f.PushButton5->click();
    // The pane's "abc\n" is saved as abc, CR LF, and then the CR LF that saving adds.
    EXPECT_EQ(ReadBytes(target), QByteArray("abc\r\n\r\n"));

    // An existing file is replaced without a question; a text with characters beyond the
    // page is written as UTF-8, so none of them is lost.
    f.Text2->setPlainText("x日y");
    env.prompts.fileAnswers.push_back(target);
    f.PushButton5->click();
    // A character outside the single-byte page makes the whole text go out as UTF-8, followed by
    // the added CR LF.
    EXPECT_EQ(ReadBytes(target), QByteArray("x\xE6\x97\xA5y\r\n"));
    f.Text2->setPlainText("Ω");
    env.prompts.fileAnswers.push_back(target);
    f.PushButton5->click();
    EXPECT_EQ(ReadBytes(target), QByteArray("\xCE\xA9\r\n"));
    EXPECT_TRUE(env.prompts.messages.empty());
}

TEST_F(Form1Text, TextFilesOfEveryKindComeBackWithEveryCharacter) {
    const QByteArray bom("\xEF\xBB\xBF");
    const struct {
        const char* name;
        QByteArray bytes;
        QString pane;
        bool sameBytes;  // whether saving writes the file's own bytes again
    } cases[] = {
        {"utf-8",
         "Quatri\xC3\xA8me \xC3\xA9"
         "dition\r\n\xCE\xA9mega \xE2\x80\x93 \xE6\x97\xA5",
         QString::fromUtf8("Quatrième édition\nΩmega – 日"), true},
        {"utf-8 with a mark", bom + "Za\xC5\xBC\xC3\xB3\xC5\x82\xC4\x87\r\n\xD0\xA1\xD1\x8A",
         QString::fromUtf8("Zażółć\nСъ"), false},
        {"utf-8 that fits the page",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         QString::fromUtf8("Grüße"), false},
        {"latin-1", "caf\xE9 na\xEFve\xA0!\r\n\xBFs\xED?",
         QString::fromLatin1("caf\xE9 na\xEFve\xA0!\n\xBFs\xED?"), true},
        {"neither", "\x93quoted\x94 caf\xC3\xA9 \x80\r\nend",
         QString::fromLatin1("\x93quoted\x94 caf\xC3\xA9 \x80\nend"), true},
    };
    Form1& f = Load();
    // Each case loads the file, saves it and loads it again; the panes show UTF-8 read with or
    // without a mark, and every other file read one byte per character.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        env.prompts.fileAnswers.push_back(env.WriteFile("in.txt", c.bytes));
        f.PushButton4->click();
        EXPECT_EQ(f.Text2->toPlainText(), c.pane);
        const QString saved = env.Root() + "/saved.txt";
        env.prompts.fileAnswers.push_back(saved);
        f.PushButton5->click();
        // Only cases marked sameBytes check the saved file, which must equal the input plus the
        // added CR LF.
        if (c.sameBytes) {
            EXPECT_EQ(ReadBytes(saved), c.bytes + "\r\n");
        }
        // Loaded again: the same text and the line end that saving adds.
        env.prompts.fileAnswers.push_back(saved);
        f.PushButton4->click();
        // Reloading adds the one line break that saving appended.
        EXPECT_EQ(f.Text2->toPlainText(), c.pane + "\n");
    }
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();
}

TEST_F(Form1Text, CancelLeavesPaneAndDiskUntouched) {
    Form1& f = Load();
    f.Text2->setPlainText("keep me");
    const QStringList before = QDir(env.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // Empty answers cancel both dialogs.
    env.prompts.fileAnswers.push_back("");
    f.PushButton4->click();
    env.prompts.fileAnswers.push_back("");
    f.PushButton5->click();
    EXPECT_EQ(f.Text2->toPlainText(), "keep me");
    // No file appears in the test root.
    EXPECT_EQ(QDir(env.Root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    EXPECT_EQ(env.prompts.openDialogs.size(), 1u);
    EXPECT_EQ(env.prompts.saveDialogs.size(), 1u);
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
}

TEST_F(Form1Text, UnwritableSaveTargetIsReported) {
    Form1& f = Load();
    f.Text2->setPlainText("abc");
    // The folder in this path does not exist, so the save must fail.
    env.prompts.fileAnswers.push_back(env.Root() + "/no/such/folder/x.txt");
    f.PushButton5->click();
    // The failure shows exactly one message, which names the click handler and the line where it
    // failed.
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_TRUE(env.prompts.messages[0].text.contains(
        "in Vocalyre2021/08/31.Form1.PushButton5_Click at line 106"))
        << env.prompts.messages[0].text.toStdString();
    // The pointer is set back to normal even after the error.
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
}

TEST_F(Form1Text, ClearEmptiesThePane) {
    Form1& f = Load();
    f.Text2->setPlainText("something");
    QSignalSpy changes(f.Text2, &QPlainTextEdit::textChanged);
    // Clear must empty the pane and signal a change at least once.
    f.PushButton6->click();
    EXPECT_EQ(f.Text2->toPlainText(), "");
    EXPECT_GE(changes.count(), 1);
}
