// Without a session bus (the test's environment points it nowhere) there are no media
// controls, quietly, and the window reads as before.

#include <gtest/gtest.h>
#include <QPushButton>

#include "speech/Speak.h"
#include "speech/Voice.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "ui/MediaControls.h"

// With no usable session bus, the controls get no service name and report a problem that gives a
// specific reason rather than Qt's generic unknown error. The playback status still follows the
// read button. The controls are allocated with new and left to the form.
TEST(MediaControlsWithoutABus, NothingIsOfferedAndReadingWorks) {
    TestEnv env;
    Form1 form(*env.ctx);
    form.SetEndApplication([] {});
    ASSERT_TRUE(form.Form_Load());
    form.show();
    auto* controls = new MediaControls(form);
    EXPECT_EQ(controls->ServiceName(), "");
    EXPECT_TRUE(controls->Problem().startsWith("No session bus: "))
        << controls->Problem().toStdString();
    EXPECT_FALSE(controls->Problem().contains("Unknown error"));

    form.Text2->setPlainText("The lamp burned bright through the rain. Nobody slept.");
    form.PushButton2->click();
    EXPECT_EQ(form.PushButton2->text(), "Pause");
    EXPECT_EQ(controls->PlaybackStatus(), "Playing");
    EXPECT_TRUE(WaitUntil([] { return ReadingVoice() && ReadingVoice()->ProcessedUSecs() > 0; }));
    // Stop, called directly on the controls, stops the reading in the window and puts back the
    // button's start caption.
    controls->Stop();
    EXPECT_EQ(form.PushButton2->text(), "Start Reading Aloud");
    EXPECT_TRUE(env.prompts.messages.empty());
    form.close();
}
