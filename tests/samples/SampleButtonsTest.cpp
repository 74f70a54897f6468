/*
 * Drives Form1's two sample buttons. PushButton11 lists the recorded sample files as rows, and
 * PushButton7 loads a sample's text; both then ask kQuestion and open the Samples folder on Yes.
 * Form_Load records the Samples folder's files as a scrambled Snapshot setting, and PushButton11
 * lists paths from that record rather than from the folder, skipping files deleted since. The list
 * is worked out by a worker away from the window, so tests wait on the number of questions asked,
 * which env.prompts answers from its queued answers.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <filesystem>

#include "ReaddirOrder.h"
#include "doclist/SampleFiles.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

// Matched exactly against each recorded prompt, so any change to the form's wording must be
// repeated here.
const QString kQuestion = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

class SampleButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = env.Root() + "/app";
        // No Samples folder is made here; tests that need samples create it by writing files into
        // it, and one test relies on its absence.
        QDir().mkpath(app);
        env.ctx->SetApplicationFolder(app);
    }

    // Each call replaces the previous form; Form_Load is where the sample record is made or kept.
    Form1& Load() {
        form = std::make_unique<Form1>(*env.ctx);
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }

    int Questions() const { return static_cast<int>(env.prompts.Texts().count(kQuestion)); }

    // Presses "Load Sample/Example Files" and waits until it has asked its question.
    void PressLoadSamples() {
        // Counted before the click because the question comes only after the list has been worked
        // out; waiting for one more than before lets repeated presses be told apart.
        const int before = Questions();
        form->PushButton11->click();
        ASSERT_TRUE(WaitUntil([&] { return Questions() == before + 1; }))
            << "the question was never asked";
    }

    TestEnv env;
    QString app;
    std::unique_ptr<Form1> form;
};

}  // namespace

TEST_F(SampleButtonsTest, FirstStartRecordsTheSamplesAndTheButtonListsThemOnce) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    env.WriteFile(app + "/Samples/b.txt", "text");
    Form1& f = Load();
    // The record keeps the folder's listing order, so the expected paths come from the raw listing
    // rather than a sorted one.
    const QStringList names = ReaddirOrder(app + "/Samples");
    const QStringList paths = {app + "/Samples/" + names[0], app + "/Samples/" + names[1]};
    EXPECT_EQ(env.settings->Get("Snapshot"), ScrambleText(paths.join('|'), "quillbox"));

    // One answer per question, used in order.
    env.prompts.answers = {MsgAnswer::No, MsgAnswer::No};
    PressLoadSamples();
    EXPECT_EQ(f.Rows(), paths);
    PressLoadSamples();
    EXPECT_EQ(f.Rows(), paths) << "a second press adds nothing";

    ASSERT_EQ(env.prompts.messages.size(), 2u) << "nothing but the two questions";
    for (const auto& m : env.prompts.messages) {
        EXPECT_EQ(m.text, kQuestion);
        EXPECT_EQ(m.title, "Vocalyre");
        EXPECT_EQ(m.icon, MsgIcon::None);
        EXPECT_EQ(m.buttons, MsgButtons::YesNo);
    }
    EXPECT_TRUE(env.prompts.openedUrls.empty());
}

TEST_F(SampleButtonsTest, TheRecordingIsKeptWhileItHoldsSamples) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    { Load(); }
    const QString recorded = env.settings->Get("Snapshot");
    env.WriteFile(app + "/Samples/later.epub", "book");
    Form1& f = Load();
    // The record already holds a sample, so the second start does not rewrite it and later.epub
    // stays unlisted.
    EXPECT_EQ(env.settings->Get("Snapshot"), recorded);
    env.prompts.answers = {MsgAnswer::No};
    PressLoadSamples();
    EXPECT_EQ(f.Rows(), QStringList({app + "/Samples/a.epub"}));
}

TEST_F(SampleButtonsTest, AnEmptyRecordingIsRepeatedAtTheNextStart) {
    { Load(); }
    // The default tells a missing key from a stored empty text; a start without samples stores an
    // empty text.
    EXPECT_EQ(env.settings->Get("Snapshot", "<missing>"), "");
    env.WriteFile(app + "/Samples/a.epub", "book");
    // An empty record does not count as done, so this start records the new file.
    Load();
    EXPECT_EQ(RecordedSamples(env.settings->Get("Snapshot")),
              QStringList({app + "/Samples/a.epub"}));
}

TEST_F(SampleButtonsTest, YesOpensTheSamplesFolderAndKeepsTheRows) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    Form1& f = Load();
    env.prompts.answers = {MsgAnswer::Yes};
    PressLoadSamples();
    ASSERT_EQ(env.prompts.openedUrls.size(), 1u);
    EXPECT_EQ(env.prompts.openedUrls[0], QUrl::fromLocalFile(app + "/Samples/"));
    EXPECT_EQ(f.Rows(), QStringList({app + "/Samples/a.epub"}));
}

TEST_F(SampleButtonsTest, NoChangesNothingElse) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    Form1& f = Load();
    f.AddRow("/somewhere/mine.epub");
    f.Text2->setPlainText("my text");
    env.prompts.answers = {MsgAnswer::No};
    PressLoadSamples();
    // Existing rows stay first, and the sample is appended after them.
    EXPECT_EQ(f.Rows(), QStringList({"/somewhere/mine.epub", app + "/Samples/a.epub"}));
    EXPECT_EQ(f.Text2->toPlainText(), "my text");
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion}));
    EXPECT_TRUE(env.prompts.openedUrls.empty());
}

TEST_F(SampleButtonsTest, MissingSamplesFolderOnlyAsksTheQuestion) {
    Form1& f = Load();
    EXPECT_EQ(env.settings->Get("Snapshot", "<missing>"), "");
    f.Text2->setPlainText("kept");
    // The first answer goes to PushButton11's question and the Yes to PushButton7's, which then
    // opens the folder.
    env.prompts.answers = {MsgAnswer::No, MsgAnswer::Yes};
    PressLoadSamples();
    f.PushButton7->click();
    EXPECT_EQ(f.RowCount(), 0);
    EXPECT_EQ(f.Text2->toPlainText(), "kept");
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion, kQuestion}));
    // Yes still opens the (missing) folder; the file manager reports that itself.
    ASSERT_EQ(env.prompts.openedUrls.size(), 1u);
    EXPECT_EQ(env.prompts.openedUrls[0], QUrl::fromLocalFile(app + "/Samples/"));
}

TEST_F(SampleButtonsTest, EmptyOrMissingRecordingAddsNoRow) {
    Form1& f = Load();
    env.prompts.answers = {MsgAnswer::No, MsgAnswer::No};
    env.settings->Save("Snapshot", "");
    PressLoadSamples();
    EXPECT_EQ(f.RowCount(), 0);

    // A store without the key at all (it was never written, or was removed by hand).
    QFile::remove(env.SettingsFile());
    PressLoadSamples();
    EXPECT_EQ(f.RowCount(), 0);
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion, kQuestion}));
}

TEST_F(SampleButtonsTest, ASampleDeletedSinceTheFirstStartIsSkippedSilently) {
    const QString a = env.WriteFile(app + "/Samples/a.epub", "book");
    const QString b = env.WriteFile(app + "/Samples/b.txt", "text");
    Form1& f = Load();
    QFile::remove(a);
    env.prompts.answers = {MsgAnswer::No};
    PressLoadSamples();
    EXPECT_EQ(f.Rows(), QStringList({b}));
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion}));
}

TEST_F(SampleButtonsTest, TwoQuickPressesListEachSampleOnce) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    env.WriteFile(app + "/Samples/b.txt", "text");
    Form1& f = Load();
    env.prompts.answers = {MsgAnswer::No, MsgAnswer::No};
    // Both clicks arrive before any result; each still asks its question, and no path is added
    // twice.
    f.PushButton11->click();
    f.PushButton11->click();
    ASSERT_TRUE(WaitUntil([&] { return Questions() == 2; }));
    EXPECT_EQ(f.RowCount(), 2);
    // removeDuplicates returns how many entries it removed, so 0 means no path appears twice.
    EXPECT_EQ(f.Rows().removeDuplicates(), 0);
}

TEST_F(SampleButtonsTest, ALongListIsWorkedOutWhileTheWindowGoesOn) {
    const QString kept = env.WriteFile(app + "/Samples/kept.epub", "book");
    Form1& f = Load();
    QStringList entries;
    for (int i = 0; i < 2000; ++i) {
        entries << app + QString("/Samples/g%1").arg(i);
    }
    // One real file hides among 2000 missing paths, at index 1234; only it may become a row.
    entries.insert(1234, kept);
    env.settings->Save("Snapshot", ScrambleText(entries.join('|'), "quillbox"));
    env.prompts.answers = {MsgAnswer::No};

    f.PushButton11->click();
    // The click has returned without the rows or the question: the list is worked out
    // away from the window, which handles its events meanwhile.
    EXPECT_EQ(f.RowCount(), 0);
    EXPECT_EQ(Questions(), 0);
    // The long wait covers checking all 2001 paths for existence.
    ASSERT_TRUE(WaitUntil([&] { return Questions() == 1; }, 60000));
    EXPECT_EQ(f.Rows(), QStringList({kept}));
}

TEST_F(SampleButtonsTest, RowsOfAClosedWindowAreNotAdded) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    Load();
    form->PushButton11->click();
    form.reset();  // waits for the worker
    // The result arrives after the window is gone: nothing happens, nothing is asked.
    QCoreApplication::processEvents();
    EXPECT_EQ(Questions(), 0);
}

TEST_F(SampleButtonsTest, LoadSampleFileLeavesTheListAndAsks) {
    env.WriteFile(app + "/Samples/a.epub", "book");
    env.WriteFile(app + "/Samples/b.txt", "text");
    Form1& f = Load();
    env.prompts.answers = {MsgAnswer::Yes};
    f.PushButton7->click();
    // The first sample is being converted: the hourglass shows and the question waits
    // for the text.
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    EXPECT_TRUE(env.prompts.Texts().isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return !env.prompts.Texts().isEmpty(); }, 60000));
    EXPECT_EQ(f.RowCount(), 0) << "the list is left as it is";
    // Once the question is asked, the hourglass is gone again.
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion}));
    ASSERT_EQ(env.prompts.openedUrls.size(), 1u);
    EXPECT_EQ(env.prompts.openedUrls[0], QUrl::fromLocalFile(app + "/Samples/"));
}

TEST_F(SampleButtonsTest, LoadSampleFileWithOnlyASubFolderLoadsNothingAndAsks) {
    QDir().mkpath(app + "/Samples/more");
    env.WriteFile(app + "/Samples/more/inner.epub", "book");
    Form1& f = Load();
    f.Text2->setPlainText("kept");
    env.prompts.answers = {MsgAnswer::No};
    f.PushButton7->click();
    EXPECT_EQ(f.Text2->toPlainText(), "kept");
    EXPECT_EQ(f.RowCount(), 0);
    // With no file directly in Samples nothing is converted, so the pointer never shows Busy and
    // the question comes at once.
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_EQ(env.prompts.Texts(), QStringList({kQuestion}));
    EXPECT_TRUE(env.prompts.openedUrls.empty());
}
