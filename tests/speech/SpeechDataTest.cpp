// Each run of this program starts the engine on speech data of its own, named by
// ESPEAK_DATA_PATH before the engine is first used.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDir>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>

#include "speech/Speak.h"
#include "speech/Voice.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

TEST(SpeechData, VoiceWhoseDataIsGoneGivesClassNotRegistered) {
    // This test needs speech data to copy, so it only runs when the run has some.
    if (qEnvironmentVariableIsSet("VOCALYRE_NO_SPEECH_DATA")) {
        GTEST_SKIP() << "this run has no speech data at all";
    }
    QTemporaryDir data;
    QProcess copy;
    // A private copy lets the test delete one voice's file without touching the data the other
    // tests use.
    copy.start("cp", {"-r", QStringLiteral(VOCALYRE_ESPEAK_DATA), data.path()});
    ASSERT_TRUE(copy.waitForFinished(60000));
    ASSERT_EQ(copy.exitCode(), 0);
    qputenv("ESPEAK_DATA_PATH", data.path().toLocal8Bit());

    TestEnv env;
    Form1 f(*env.ctx);
    ASSERT_TRUE(f.Form_Load());
    const QList<VoiceToken> voices = Voice::GetVoices();
    int victim = -1;
    // Keeps the last entry named "gmw/de"; it stays -1 when the voice is not listed.
    for (int i = 0; i < voices.size(); ++i) {
        if (voices[i].identifier == "gmw/de") {
            victim = i;
        }
    }
    ASSERT_GE(victim, 0);
    // The voice was listed at load, but its language file is gone, so the failure only shows when
    // it is used.
    ASSERT_TRUE(QFile::remove(data.path() + "/espeak-ng-data/lang/gmw/de"));
    f.Combo1->setCurrentIndex(victim);

    // The speed test: the engine's box, then nothing else.
    f.PushButton14->click();
    ASSERT_TRUE(WaitUntil([&] { return !f.SaveInProgress; }, 10000));
    // Exactly one message: the speed test reports nothing after the engine's box.
    ASSERT_EQ(env.prompts.messages.size(), 1u);
    EXPECT_EQ(env.prompts.messages[0].text,
              "Class not registered\r\rPlease try selecting another voice from the dropdown.");
    EXPECT_EQ(env.prompts.messages[0].icon, MsgIcon::None);
    EXPECT_EQ(env.prompts.messages[0].title, "Vocalyre");

    // Reading aloud with it: the standard report, and the player comes back.
    f.Text2->setPlainText("guten tag.");
    // The same missing voice, now while reading aloud, gives a single error report.
    f.PushButton2->click();
    const QStringList reports = env.prompts.ErrorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith("Class not registered\r\nin Vocalyre2021/08/31.Speak."))
        << reports[0].toStdString();
    EXPECT_EQ(f.PushButton2->text(), "Start Reading Aloud");

    // Another voice still works.
    f.Combo1->setCurrentIndex(-1);
    const QString chunk = env.WriteFile("c.txt", "still speaking.");
    EXPECT_TRUE(SaveToWAV(chunk, env.Root() + "/c.wav", f.CurrentVoiceChoice()).Ok());
    f.close();
}

TEST(SpeechData, NoSpeechDataEndsTheApplicationWithTheMessage) {
    if (!qEnvironmentVariableIsSet("VOCALYRE_NO_SPEECH_DATA")) {
        GTEST_SKIP() << "this run has speech data";
    }
    TestEnv env;
    Form1 f(*env.ctx);
    // Without speech data the load fails and asks the application to end.
    EXPECT_FALSE(f.Form_Load());
    EXPECT_TRUE(f.EndRequested());
    EXPECT_EQ(env.prompts.Texts(),
              QStringList{"No voices found: the eSpeak NG speech data is not installed."});
    EXPECT_EQ(env.prompts.messages[0].title, "Vocalyre");
    // Rendering reports the engine's failure instead of crashing.
    const SaveToWavOutcome outcome =
        SaveToWAV(env.WriteFile("c.txt", "x"), env.Root() + "/c.wav", {-1, 100, 0});
    // The failure is kept in the outcome, and no WAV file is left behind.
    ASSERT_EQ(outcome.failures.size(), 1u);
    EXPECT_EQ(outcome.failures[0].line, 100);
    EXPECT_FALSE(QFileInfo::exists(env.Root() + "/c.wav"));
}
