/*
 * Checks the layout of the error report text, and that an ErrorGuard shows one warning for a
 * failing step through scripted prompts while later steps still run.
 */
#include <gtest/gtest.h>

#include "app/ErrorReport.h"
#include "support/ScriptedPrompts.h"

TEST(ErrorReport, TextHasEveryPieceInOrder) {
    const QString text =
        ErrorReportText("File not found", "Vocalyre2021/08/31", "Speak", "WAVToMP3", 104);
    // Description, CR LF, "in" location.module.procedure "at line" number, then two CRs and the
    // support address macro.
    EXPECT_EQ(text, QString("File not found\r\nin Vocalyre2021/08/31.Speak.WAVToMP3 at line 104"
                            "\r\rPlease email screenshot of this message to ") +
                        VOCALYRE_SUPPORT_EMAIL);
}

TEST(ErrorReport, FailingStepIsReportedAndTheNextStepRuns) {
    ScriptedPrompts prompts;
    ErrorGuard guard(prompts, "Form1", "Form_Load");
    std::vector<int> ran;
    guard.Step(100, [&] { ran.push_back(100); });
    // A throwing step makes Step return false, and its line number appears in the report.
    EXPECT_FALSE(guard.Step(102, [&] { throw VbError(13, "Type mismatch"); }));
    guard.Step(104, [&] { ran.push_back(104); });

    EXPECT_EQ(ran, (std::vector<int>{100, 104}));
    ASSERT_EQ(prompts.messages.size(), 1u);
    const ShownMessage& m = prompts.messages[0];
    EXPECT_EQ(m.title, "Application Error");
    EXPECT_EQ(m.icon, MsgIcon::Warning);
    EXPECT_EQ(m.buttons, MsgButtons::Ok);
    EXPECT_TRUE(
        m.text.startsWith("Type mismatch\r\nin Vocalyre2021/08/31.Form1.Form_Load at line 102"
                          "\r\r"))
        << m.text.toStdString();
    EXPECT_TRUE(guard.HadError());
}

TEST(ErrorReport, OtherLocationPrefixAndForeignExceptions) {
    ScriptedPrompts prompts;
    // The third argument replaces the default location prefix, and a standard exception is
    // reported with its what() text.
    ErrorGuard guard(prompts, "AddFolder", "GetSubDirectories2016", "Tarnwhistle2021/08/31");
    guard.Step(7, [] { throw std::runtime_error("boom"); });
    ASSERT_EQ(prompts.messages.size(), 1u);
    EXPECT_TRUE(prompts.messages[0].text.startsWith(
        "boom\r\nin Tarnwhistle2021/08/31.AddFolder.GetSubDirectories2016 at line 7"));
}
