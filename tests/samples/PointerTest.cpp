/*
 * Checks how Form1 sets its mouse pointer as the mouse passes over each control, how a shipped
 * cursor file shapes the hand, and how a skin file colours the window. SetUp gives each test a
 * scratch application folder. Show then builds, loads and shows the form, and waits until the
 * first paint's work is over, so later pointer changes come from mouse moves alone. MoveAway and
 * MoveOnto move the mouse through the window handle, so Qt finds the widget under it as it would
 * for a real mouse.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <QTreeWidget>

#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

const QString kBuildApp = QStringLiteral(VOCALYRE_APP_BUILD_DIR);

class PointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = env.Root() + "/app";
        QDir().mkpath(app + "/Samples");
        // With no HAND-M.CUR in this folder, the form has no custom pointer unless a test copies
        // the shipped file in before Show.
        env.ctx->SetApplicationFolder(app);
    }

    Form1& Show() {
        form = std::make_unique<Form1>(*env.ctx);
        // This is EXPECT rather than ASSERT because gtest's fatal assertions only work in
        // functions returning void; a failed load is reported and the test goes on.
        EXPECT_TRUE(form->Form_Load());
        form->move(0, 0);
        form->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The first paint unpacks the tool set under the hourglass; start from rest.
        EXPECT_TRUE(
            WaitUntil([&] { return !form->FirstPaintPending && !form->TextWorkRunning(); }, 60000));
        return *form;
    }

    // Moves the mouse off the last control onto a label, which has no pointer handler, so
    // that the next move is a real move.
    void MoveAway() { MoveOnto(form->Label3); }

    // Moves the mouse through the window system onto a free spot of control: the widget
    // under the mouse is found by Qt as it would be for a real mouse.
    void MoveOnto(QWidget* control) {
        QPoint local(control->width() / 2, control->height() / 2);
        if (qobject_cast<QGroupBox*>(control) || control == form.get()) {
            local = QPoint(3, control->height() - 4);  // the border strip, free of controls
        }
        // A plain text edit takes the mouse on its viewport child, which is what childAt returns,
        // so the move aims at the viewport's middle.
        if (auto* text = qobject_cast<QPlainTextEdit*>(control)) {
            control = text->viewport();
            local = QPoint(control->width() / 2, control->height() / 2);
        }
        const QPoint inWindow = control->mapTo(form.get(), local);
        // childAt gives null over the form's own surface, so the form stands in there; a mismatch
        // means another widget covers the spot, and the move would test the wrong control.
        ASSERT_EQ(form->childAt(inWindow) ? form->childAt(inWindow) : form.get(), control)
            << "the spot is not on " << control->objectName().toStdString();
        QTest::mouseMove(form->windowHandle(), inWindow);
    }

    void MoveOver(QWidget* control) {
        // Leaving first makes the move onto control a fresh entry, even when the mouse already
        // rests on it.
        MoveAway();
        MoveOnto(control);
    }

    // Holds the context, settings and prompt recorder the form is built on; it is declared before
    // form, so form is destroyed first.
    TestEnv env;
    QString app;
    std::unique_ptr<Form1> form;
};

}  // namespace

TEST_F(PointerTest, EachControlFollowsItsRuleWhenIdleAndWhenBusy) {
    Form1& f = Show();
    enum Rule { HandUnlessBusy, HandAlways, DefaultUnlessBusy, Unchanged };
    const std::vector<std::pair<QWidget*, Rule>> table = {
        {f.PushButton1, HandUnlessBusy},
        {f.PushButton3, HandUnlessBusy},
        {f.PushButton4, HandUnlessBusy},
        {f.PushButton5, HandUnlessBusy},
        {f.PushButton6, HandUnlessBusy},
        {f.PushButton7, HandUnlessBusy},
        {f.PushButton8, HandUnlessBusy},
        {f.PushButton9, HandUnlessBusy},
        {f.PushButton10, HandUnlessBusy},
        {f.PushButton11, HandUnlessBusy},
        {f.PushButton2, HandAlways},
        {&f, DefaultUnlessBusy},
        {f.Frame1, DefaultUnlessBusy},
        {f.Frame2, DefaultUnlessBusy},
        {f.Frame3, DefaultUnlessBusy},
        {f.Frame4, DefaultUnlessBusy},
        {f.Frame5, DefaultUnlessBusy},
        {f.Frame6, DefaultUnlessBusy},
        {f.Text2, DefaultUnlessBusy},
        {f.PushButton14, Unchanged},
        {f.Text3, Unchanged},
        {f.Combo1, Unchanged},
        {f.Slider1, Unchanged},
        {f.Slider2, Unchanged},
        {f.Label2, Unchanged},
        {f.Option1, Unchanged},
    };
    // Every control is tried from each of the three starting pointers. For example, PushButton1
    // entered with Busy keeps Busy and entered with Default shows Custom, PushButton2 shows Custom
    // even from Busy, and Frame1 from Custom drops to Default.
    for (const auto& [control, rule] : table) {
        SCOPED_TRACE(control->objectName().toStdString());
        for (const int before : {Pointer::Default, Pointer::Custom, Pointer::Busy}) {
            // The mouse leaves onto Label3 before the pointer is set, since entering a control may
            // change the pointer and would overwrite the starting value.
            MoveAway();
            f.SetMousePointer(before);
            MoveOnto(control);
            int expected = before;
            switch (rule) {
                case HandUnlessBusy:
                    expected = before == Pointer::Busy ? Pointer::Busy : Pointer::Custom;
                    break;
                case HandAlways:
                    expected = Pointer::Custom;
                    break;
                case DefaultUnlessBusy:
                    expected = before == Pointer::Busy ? Pointer::Busy : Pointer::Default;
                    break;
                case Unchanged:
                    break;
            }
            EXPECT_EQ(f.MousePointer(), expected) << "from " << before;
        }
    }
}

TEST_F(PointerTest, WithoutTheCursorFileTheHandIsTheDefaultPointer) {
    Form1& f = Show();
    EXPECT_FALSE(f.HasCustomPointer());
    MoveOver(f.PushButton3);
    // Without the file the state still reads Custom, but the widget's cursor keeps the arrow
    // shape.
    EXPECT_EQ(f.MousePointer(), Pointer::Custom);
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PointerTest, TheShippedCursorFileGivesAHandWithItsHotSpot) {
    ASSERT_TRUE(QFile::copy(kBuildApp + "/HAND-M.CUR", app + "/HAND-M.CUR"));
    Form1& f = Show();
    ASSERT_TRUE(f.HasCustomPointer()) << "Qt could not read the shipped cursor";
    EXPECT_TRUE(env.prompts.messages.empty());
    MoveOver(f.PushButton8);
    EXPECT_EQ(f.MousePointer(), Pointer::Custom);
    // A bitmap shape shows the cursor was built from the file's 32 by 32 image, with the hot spot
    // the file names.
    EXPECT_EQ(f.cursor().shape(), Qt::BitmapCursor);
    EXPECT_EQ(f.cursor().pixmap().size(), QSize(32, 32));
    EXPECT_EQ(f.cursor().hotSpot(), QPoint(6, 0)) << "the tip of the index finger";
    MoveOver(f.Frame6);
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    EXPECT_EQ(f.cursor().shape(), Qt::ArrowCursor);
}

TEST_F(PointerTest, DuringABusySpellStartReadingAloudBringsTheHandBack) {
    Form1& f = Show();
    f.SetMousePointer(Pointer::Busy);
    MoveOver(f.PushButton8);
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    EXPECT_EQ(f.cursor().shape(), Qt::WaitCursor);
    MoveOver(f.Frame1);
    EXPECT_EQ(f.MousePointer(), Pointer::Busy);
    // PushButton2 follows HandAlways, so it replaces Busy with Custom; the form keeps one pointer
    // value, so Busy is gone for every control entered after it.
    MoveOver(f.PushButton2);
    EXPECT_EQ(f.MousePointer(), Pointer::Custom);
    // From then on the others no longer see the busy pointer.
    MoveOver(f.Frame1);
    EXPECT_EQ(f.MousePointer(), Pointer::Default);
    MoveOver(f.PushButton8);
    EXPECT_EQ(f.MousePointer(), Pointer::Custom);
}

TEST_F(PointerTest, CursorHotSpotIsReadFromTheFile) {
    EXPECT_EQ(Form1::CursorHotSpot(kBuildApp + "/HAND-M.CUR"), QPoint(6, 0));
    // An icon names no hot spot, and neither does a missing or short file.
    EXPECT_EQ(Form1::CursorHotSpot(kBuildApp + "/drag.ico"), QPoint(0, 0));
    EXPECT_EQ(Form1::CursorHotSpot(app + "/none.cur"), QPoint(0, 0));
    const QString shortFile = env.WriteFile("short.cur", QByteArray("\0\0\2\0", 4));
    EXPECT_EQ(Form1::CursorHotSpot(shortFile), QPoint(0, 0));
    // A hot spot outside the image is not believed.
    QByteArray odd(14, '\0');
    odd[2] = 2;
    odd[4] = 1;
    odd[6] = 16;
    odd[7] = 16;
    odd[10] = 40;
    // As with the missing and short files, a rejected hot spot comes back as (0, 0), so callers
    // cannot tell these cases apart by the result.
    EXPECT_EQ(Form1::CursorHotSpot(env.WriteFile("odd.cur", odd)), QPoint(0, 0));
}

TEST_F(PointerTest, TheShippedDragIconIsReadable) {
    const QPixmap icon(kBuildApp + "/drag.ico");
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    const QImage image = icon.toImage();
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(31, 0)), 0) << "the corner is see-through";
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 0)) << "the page's outline";
}

TEST_F(PointerTest, TheSkinFileGivesTheButtonFaceColourToWindowFramesLabelsAndOptions) {
    const QColor white(Qt::white);
    const QColor face = QApplication::palette().color(QPalette::Button);
    // If the style's button face were white, both passes would expect the same colour and the test
    // could not tell skin from no skin.
    ASSERT_NE(face, white) << "the style's button face must differ for this test to tell";

    // One env serves both passes; the first runs before the skin file exists, and the second
    // writes it before building its form.
    for (const bool skin : {false, true}) {
        SCOPED_TRACE(skin ? "with x/o.cjs" : "without x/o.cjs");
        if (skin) {
            env.WriteFile(app + "/x/o.cjs", "skin");
        }
        Form1 f(*env.ctx);
        // Taken before Form_Load so the later checks show that loading leaves button faces and the
        // list's base colour untouched.
        const QColor buttonBefore = f.PushButton8->palette().color(QPalette::Button);
        const QColor listBefore = f.ListView1->palette().color(QPalette::Base);
        ASSERT_TRUE(f.Form_Load());
        const QColor expected = skin ? face : white;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 &f, f.Frame1, f.Frame2, f.Frame3, f.Frame4, f.Frame5, f.Frame6, f.Label2, f.Label3,
                 f.Label5, f.Label6, f.Option1, f.Option2}) {
            EXPECT_EQ(w->palette().color(QPalette::Window), expected)
                << w->objectName().toStdString();
        }
        EXPECT_EQ(f.PushButton8->palette().color(QPalette::Button), buttonBefore);
        EXPECT_EQ(f.ListView1->palette().color(QPalette::Base), listBefore);
        EXPECT_TRUE(env.prompts.messages.empty());
    }
}
