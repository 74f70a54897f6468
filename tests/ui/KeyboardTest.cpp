/*
 * Drives the main window from the keyboard: Tab order, Tab inside the text pane, Space on the read
 * button, arrow keys on the sliders and save options, Alt+Down on the voice list, and accessible
 * names. Keys go to QApplication::focusWidget(), so Load shows the window, activates it and waits
 * until it is active, because until then there is no focus widget to receive keys. kReadingOrder
 * is shared by the Tab test and the screen-reader test. TearDown closes the window after each test
 * that loaded one.
 */
#include <gtest/gtest.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "speech/Speak.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

// Every control that takes the focus, in reading order: the left column top to bottom,
// then the right one. The two save options are one stop, the chosen one, as option
// buttons are; the arrow keys choose between them.
const char* const kReadingOrder[] = {
    "ListView1",    "PushButton3", "PushButton1", "PushButton10", "PushButton11", "Text2",
    "PushButton4",  "PushButton5", "PushButton6", "PushButton7",  "Slider1",      "Slider2",
    "PushButton14", "Combo1",      "PushButton2", "Option1",      "Text3",        "PushButton9",
    "Combo2",       "Check1",      "PushButton8",
};

// Fixture whose form is shown and active before any key is sent.
class KeyboardTest : public ::testing::Test {
protected:
    Form1& Load() {
        form = std::make_unique<Form1>(*env.ctx);
        // A no-op callback, so closing in TearDown does nothing beyond closing the window.
        form->SetEndApplication([] {});
        EXPECT_TRUE(form->Form_Load());
        form->show();
        form->activateWindow();
        // Without an active window, focusWidget() stays null and Press would fail its assertion.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        return *form;
    }
    // The form is null when a test never called Load, so it is only closed when it exists.
    void TearDown() override {
        if (form) {
            form->close();
        }
    }
    // Presses a key where the keyboard's input goes, as a user would.
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // An ASSERT in this helper returns only from Press, not from the test. A test that
        // continues after a failure shows it through the focus checks that follow.
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }
    static QString Focused() {
        QWidget* w = QApplication::focusWidget();
        // Gives a readable name in failure output instead of dereferencing null.
        return w ? w->objectName() : QStringLiteral("(nothing)");
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
};

}  // namespace

// The table has 21 entries. Twenty-one Tab presses from the first control visit every other
// control and wrap back to the first, giving 22 names. Shift+Tab must retrace exactly the reverse
// order. The pane holds text, so that passing through it would show any stray typing.
TEST_F(KeyboardTest, TabVisitsEveryControlOnceInReadingOrderAndComesBack) {
    Form1& f = Load();
    f.Text2->setPlainText("Some text to read.");
    const QString text = f.Text2->toPlainText();
    ASSERT_EQ(Focused(), kReadingOrder[0]) << "the window opens on the first control";
    QStringList forward{Focused()};
    for (size_t i = 1; i <= std::size(kReadingOrder); ++i) {
        Press(Qt::Key_Tab);
        forward << Focused();
    }
    QStringList expected;
    for (const char* name : kReadingOrder) {
        expected << name;
    }
    EXPECT_EQ(forward, expected + QStringList{kReadingOrder[0]});

    // Shift+Tab goes the same way back.
    QStringList backward{Focused()};
    for (size_t i = 1; i <= std::size(kReadingOrder); ++i) {
        Press(Qt::Key_Backtab, Qt::ShiftModifier);
        backward << Focused();
    }
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(backward, QStringList{kReadingOrder[0]} + expected);
    EXPECT_EQ(f.Text2->toPlainText(), text) << "passing through the pane typed into it";
}

// The cursor is placed at position 5, inside the text, so any inserted tab character would change
// it. Plain and Ctrl Tab must leave the pane for its next control, PushButton4, and the Shift
// forms must go back to PushButton11. After that, ordinary keys must still insert text, so two
// letters add two characters.
TEST_F(KeyboardTest, TabInThePaneMovesOnAndLeavesTheText) {
    Form1& f = Load();
    const QString text = QStringLiteral("First line.\nSecond line.");
    f.Text2->setPlainText(text);
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* reaches;
    } cases[] = {
        {"Tab", Qt::Key_Tab, Qt::NoModifier, "PushButton4"},
        {"Shift+Tab", Qt::Key_Backtab, Qt::ShiftModifier, "PushButton11"},
        {"Ctrl+Tab", Qt::Key_Tab, Qt::ControlModifier, "PushButton4"},
        {"Ctrl+Shift+Tab", Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier,
         "PushButton11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case moves the focus away, so the pane is focused again before every press.
        f.Text2->setFocus();
        QTextCursor cursor = f.Text2->textCursor();
        cursor.setPosition(5);
        f.Text2->setTextCursor(cursor);
        ASSERT_EQ(Focused(), "Text2");
        Press(c.key, c.modifiers);
        EXPECT_EQ(Focused(), c.reaches);
        EXPECT_EQ(f.Text2->toPlainText(), text);
    }
    // Typing still types.
    f.Text2->setFocus();
    QTest::keyClicks(f.Text2, "ab");
    EXPECT_EQ(f.Text2->toPlainText().size(), text.size() + 2);
}

// The first Space starts the reading. The test waits until the voice has processed some audio, so
// the pause acts on reading that is actually running. Later presses toggle between Resume and
// Pause without raising any message.
TEST_F(KeyboardTest, SpaceOnTheReadButtonStartsPausesAndResumesTheReading) {
    Form1& f = Load();
    f.Text2->setPlainText("Reading by keyboard works like a click does. It goes on a while.");
    f.PushButton2->setFocus();
    Press(Qt::Key_Space);
    EXPECT_EQ(f.PushButton2->text(), "Pause");
    ASSERT_TRUE(ReadingVoice());
    EXPECT_TRUE(WaitUntil([] { return ReadingVoice()->ProcessedUSecs() > 0; }));
    Press(Qt::Key_Space);
    EXPECT_EQ(f.PushButton2->text(), "Resume");
    Press(Qt::Key_Space);
    EXPECT_EQ(f.PushButton2->text(), "Pause");
    EXPECT_TRUE(env.prompts.messages.empty());
}

// A single step of 1 moves Slider1 from 50 to 51 and Slider2 from 0 to -1. The title and the
// stored setting must follow through the change handlers. With SaveInProgress set, the key is
// refused with exactly one message, and both the value and the stored setting stay the same.
TEST_F(KeyboardTest, ArrowKeysMoveTheSlidersThroughTheirHandlers) {
    Form1& f = Load();
    f.Slider1->setValue(50);
    f.Slider2->setValue(0);
    f.Slider1->setFocus();
    Press(Qt::Key_Right);
    EXPECT_EQ(f.Slider1->value(), 51);
    EXPECT_EQ(f.Frame1->title(), "Volume Level = 51");
    EXPECT_EQ(env.settings->Get("Volume Level"), "51");
    f.Slider2->setFocus();
    Press(Qt::Key_Left);
    EXPECT_EQ(f.Slider2->value(), -1);
    EXPECT_EQ(env.settings->Get("Speech Rate"), "-1");

    // While a file is being saved the keys are refused like the mouse.
    f.SaveInProgress = true;
    Press(Qt::Key_Left);
    EXPECT_EQ(env.prompts.Texts(),
              QStringList{"You can not adjust because file is being saved now."});
    EXPECT_EQ(f.Slider2->value(), -1);
    EXPECT_EQ(env.settings->Get("Speech Rate"), "-1");
    // Cleared again before TearDown closes the form.
    f.SaveInProgress = false;
}

// The popup appears asynchronously, so its view's visibility is polled for up to 2000 ms, both
// after opening and after Escape closes it.
TEST_F(KeyboardTest, AltDownOpensTheVoiceList) {
    Form1& f = Load();
    f.Combo1->setFocus();
    Press(Qt::Key_Down, Qt::AltModifier);
    EXPECT_TRUE(WaitUntil([&] { return f.Combo1->view()->isVisible(); }, 2000));
    QTest::keyClick(f.Combo1->view(), Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !f.Combo1->view()->isVisible(); }, 2000));
}

// The Down arrow moves the focus to Option2 and checks it, and Option2's own handler stores it and
// disables Frame3. Tab then stops only on the checked option. It skips the disabled Text3 and
// PushButton9 and goes on to Combo2. The Up arrow checks Option1 again and enables the frame once
// more.
TEST_F(KeyboardTest, ArrowKeysChooseTheSaveOptionAndTabFindsTheChosenOne) {
    Form1& f = Load();
    ASSERT_TRUE(f.Option1->isChecked());
    f.Option1->setFocus();
    Press(Qt::Key_Down);
    EXPECT_EQ(Focused(), "Option2");
    EXPECT_TRUE(f.Option2->isChecked());
    EXPECT_EQ(env.settings->Get("Option2"), "True") << "the option's own handler ran";
    EXPECT_FALSE(f.Frame3->isEnabled());
    // The folder box is off now; Tab goes from the read button to the chosen option and on.
    f.PushButton2->setFocus();
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), "Option2");
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), "Combo2");
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), "Check1");
    Press(Qt::Key_Tab);
    EXPECT_EQ(Focused(), "PushButton8");
    f.Option2->setFocus();
    Press(Qt::Key_Up);
    EXPECT_TRUE(f.Option1->isChecked());
    EXPECT_TRUE(f.Frame3->isEnabled());
}

// Every control on the Tab path must have a non-blank accessible name. Option2 is not on the path
// while Option1 is checked, so its name is checked on its own and must equal its caption.
TEST_F(KeyboardTest, EveryControlHasANameAScreenReaderAnnounces) {
    Form1& f = Load();
    for (const char* name : kReadingOrder) {
        QWidget* w = f.findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(accessible, nullptr) << name;
        EXPECT_FALSE(accessible->text(QAccessible::Name).trimmed().isEmpty()) << name;
    }
    QAccessibleInterface* other = QAccessible::queryAccessibleInterface(f.Option2);
    EXPECT_EQ(other->text(QAccessible::Name), "Save results in folder of original file");
}
