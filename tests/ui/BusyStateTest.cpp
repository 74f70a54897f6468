#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "speech/Speak.h"
#include "speech/Voice.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

namespace {

// Long operations overlap: each one ending leaves the hourglass to the others still running.
class BusyStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<Form1>(*env.ctx);
        form->SetEndApplication([] {});
        ASSERT_TRUE(form->Form_Load());
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 20000))
            << "the first paint never finished";
        ASSERT_EQ(form->MousePointer(), Pointer::Default);
        // The unpacked converter runs only once the gate file exists, so a conversion lasts
        // exactly as long as a test needs it to.
        const QString dir = env.Temp() + "/calibre/";
        ASSERT_TRUE(QFile::rename(dir + "ebook-convert", dir + "ebook-convert.real"));
        env.WriteFile(dir + "ebook-convert",
                      ("#!/bin/sh\nwhile [ ! -e '" + Gate() +
                       "' ]; do sleep 0.05; done\nexec \"$(dirname \"$0\")/ebook-convert.real\" "
                       "\"$@\"\n")
                          .toUtf8());
        ASSERT_EQ(::chmod(QFile::encodeName(dir + "ebook-convert").constData(), 0755), 0);
        book = env.Root() + "/gated.epub";
        ASSERT_EQ(WriteEpub(book, "2.0", "Gated", {"<p>Lantern light on the pier.</p>"}), "");
    }
    void TearDown() override {
        OpenGate();
        if (form) {
            form->close();
        }
    }
    QString Gate() const { return env.Root() + "/gate"; }
    void OpenGate() { QFile(Gate()).open(QIODevice::WriteOnly); }
    void CloseGate() { QFile::remove(Gate()); }
    bool ConversionEnds() {
        OpenGate();
        const bool ended = WaitUntil([&] { return !form->TextWorkRunning(); }, 120000);
        CloseGate();
        return ended && form->Text2->toPlainText().contains("Lantern light on the pier.");
    }
    // A row the Delete key would remove when the list is not busy.
    void SelectARow() {
        form->ClearRows();
        form->AddRow("/a.epub");
        form->ListView1->topLevelItem(0)->setSelected(true);
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
    QString book;
};

}  // namespace

TEST_F(BusyStateTest, AConversionEndingLeavesTheHourglassToAnExport) {
    form->BeginBusy();  // as the export does for its whole run
    form->ShowBookText(book);
    ASSERT_TRUE(ConversionEnds());
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    SelectARow();
    form->ListView1_KeyDown(Qt::Key_Delete);
    EXPECT_EQ(form->RowCount(), 1) << "removal allowed while the export runs";
    form->EndBusy();
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    EXPECT_EQ(form->BusyShares(), 0);

    // The other way round: the export ends while a conversion still runs.
    form->ShowBookText(book);
    form->BeginBusy();
    form->EndBusy();
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    ASSERT_TRUE(ConversionEnds());
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
}

TEST_F(BusyStateTest, AScanEndingLeavesTheHourglassToAConversion) {
    QDir().mkpath(env.Root() + "/shelf/sub");
    ASSERT_EQ(WriteEpub(env.Root() + "/shelf/sub/found.epub", "2.0", "F", {"<p>x</p>"}), "");
    form->ShowBookText(book);
    env.prompts.folderAnswers.push_back(env.Root() + "/shelf");
    form->PushButton1_Click();
    ASSERT_TRUE(WaitUntil([&] { return form->PendingAdditions() == 0; }, 60000));
    EXPECT_EQ(form->Rows(), QStringList({env.Root() + "/shelf/sub/found.epub"}));
    EXPECT_EQ(form->MousePointer(), Pointer::Busy) << "the scan's end took the conversion's";
    EXPECT_TRUE(form->TextWorkRunning());
    ASSERT_TRUE(ConversionEnds());
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    EXPECT_EQ(form->BusyShares(), 0);
}

TEST_F(BusyStateTest, AConversionEndingLeavesTheHourglassToReadingAloud) {
    form->Text2->setPlainText(
        "A long passage to read aloud, so that the reading outlasts the conversion. It goes "
        "on, sentence after sentence, while the book is converted in the background.");
    form->PushButton2->click();
    ASSERT_EQ(form->PushButton2->text(), "Pause");
    form->ShowBookText(book);
    ASSERT_TRUE(ConversionEnds());
    ASSERT_TRUE(ReadingVoice() && ReadingVoice()->RunningState() == 2) << "reading ended early";
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    // The reading ends (the window is closing) and gives its share back.
    form->ReleaseReadingVoice();
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    EXPECT_EQ(form->BusyShares(), 0);
}

TEST_F(BusyStateTest, NewerRequestsAndTokensKeepOneShareEach) {
    // Two clicks in a row: one conversion share, released once the newest is shown.
    form->ShowBookText(env.Root() + "/missing.epub");
    form->ShowBookText(book);
    EXPECT_EQ(form->BusyShares(), 1);
    ASSERT_TRUE(ConversionEnds());
    EXPECT_EQ(form->BusyShares(), 0);

    // The hover rule may show the hand over the hourglass; a share ending while another is
    // held brings the hourglass back, the last one the default pointer.
    Form1::BusyToken first(*form);
    {
        Form1::BusyToken second(*form);
        form->SetMousePointer(Pointer::Custom);
        EXPECT_FALSE(form->IsBusy());
        Form1::BusyToken moved(std::move(second));
        EXPECT_FALSE(second.Held());
        EXPECT_EQ(form->BusyShares(), 2);
    }
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    first.Release();
    first.Release();
    EXPECT_EQ(form->BusyShares(), 0);
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
}
