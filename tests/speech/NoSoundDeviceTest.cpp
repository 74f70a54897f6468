// Runs with PULSE_SERVER pointing at a sound server that does not exist.
#include <gtest/gtest.h>
#include <QPlainTextEdit>
#include <QPushButton>

#include "speech/Speak.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

// Each run is 100,000 characters plus a space, so the 300,003-character text is spoken in several
// pieces. The device failure must still give exactly one report, not one per piece.
TEST(NoSoundDevice, ReadingAloudReportsItOnceAndComesBack) {
    TestEnv env;
    Form1 f(*env.ctx);
    ASSERT_TRUE(f.Form_Load());
    QString text;
    for (int i = 0; i < 3; ++i) {
        text += QString(100000, 'a') + " ";  // several pieces, one report
    }
    f.Text2->setPlainText(text);
    f.PushButton2->click();
    const QStringList reports = env.prompts.ErrorReports();
    // On failure the whole list of reports is printed to show what extra reports came.
    ASSERT_EQ(reports.size(), 1) << reports.join("\n").toStdString();
    // The missing device may be reported in either of two wordings, so both are accepted.
    EXPECT_TRUE(reports[0].startsWith("No sound output device is available.") ||
                reports[0].contains("could not be opened"))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[0].contains("Speak.SpeakLoud at line 118")) << reports[0].toStdString();
    // After the failure the button is idle again and the busy pointer is gone.
    EXPECT_EQ(f.PushButton2->text(), "Start Reading Aloud");
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    f.close();
}

// The speed test runs after the click returns. The test waits up to ten seconds for SaveInProgress
// to clear, then expects a single report raised from SaveToWAV.
TEST(NoSoundDevice, SpeedTestReportsItAndClearsTheGuards) {
    TestEnv env;
    Form1 f(*env.ctx);
    ASSERT_TRUE(f.Form_Load());
    f.PushButton14->click();
    ASSERT_TRUE(WaitUntil([&] { return !f.SaveInProgress; }, 10000));
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    const QStringList reports = env.prompts.ErrorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains("Speak.SaveToWAV at line 108")) << reports[0].toStdString();
    f.close();
}

// Rendering to a WAV file must succeed with no sound server. A size above the 44-byte header means
// sample data was written.
TEST(NoSoundDevice, RenderingToAFileNeedsNoDevice) {
    TestEnv env;
    const QString chunk = env.WriteFile("c.txt", "rendering needs no sound card.");
    EXPECT_TRUE(SaveToWAV(chunk, env.Root() + "/c.wav", {-1, 100, 0}).Ok());
    EXPECT_GT(QFileInfo(env.Root() + "/c.wav").size(), 44);
}
