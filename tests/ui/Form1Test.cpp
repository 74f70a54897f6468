/*
 * Tests the main window: first its designed layout, checked against a table of controls, and then
 * what Form_Load restores from the settings store. The later tests cover odd or unreadable stored
 * values, a missing desktop folder, the random visit, a store that cannot be written, closing, and
 * how the application title is shortened. Each ControlRow gives a position in twips, and the
 * checks divide by 15 to get pixels. The fixture builds one form on a shared TestEnv. Tests that
 * loop over cases build a fresh TestEnv each time, so every load sees only that case's stored
 * values.
 */
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTreeWidget>

#include "app/FileRoutines.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

// One designed control. kind is compared with metaObject()->className(), so a subclass has to be
// listed under its own class name. container is the object name of the parent widget, and the
// geometry is relative to that parent.
struct ControlRow {
    const char* name;
    const char* kind;  // class name
    const char* container;
    // Compared with CaptionOf. An empty string here matches a widget whose text is empty, and also
    // any widget kind CaptionOf does not handle, such as sliders, combos and the list view.
    const char* caption;
    int left, top, width, height;  // twips
};

// The control table, as designed.
const ControlRow kControls[] = {
    {"ListView1", "DocListView", "Form1", "", 120, 120, 7800, 1215},
    {"PushButton3", "QPushButton", "Form1", "Add EPUB Files", 120, 1425, 3840, 405},
    {"PushButton1", "QPushButton", "Form1", "Add All EPUB Files In Folder", 4080, 1425, 3840, 405},
    {"PushButton10", "QPushButton", "Form1", "Clear List", 120, 1935, 3840, 405},
    {"PushButton11", "QPushButton", "Form1", "Load Sample/Example Files", 4080, 1935, 3840, 405},
    {"Frame5", "QGroupBox", "Form1", "Text To Read (Select File Above)", 120, 2400, 7800, 3315},
    {"Text2", "TextPane", "Frame5", "", 240, 300, 7320, 1785},
    {"PushButton4", "QPushButton", "Frame5", "Load Text From Text File", 240, 2220, 3600, 405},
    {"PushButton5", "QPushButton", "Frame5", "Save Text To Text File", 3960, 2220, 3600, 405},
    {"PushButton6", "QPushButton", "Frame5", "Clear Text", 240, 2730, 3600, 405},
    {"PushButton7", "QPushButton", "Frame5", "Load Sample/Example File", 3960, 2730, 3600, 405},
    {"Frame1", "QGroupBox", "Form1", "Volume Control", 8040, 120, 7800, 855},
    {"Slider1", "QSlider", "Frame1", "", 540, 300, 6555, 315},
    {"Label2", "QLabel", "Frame1", "Min.", 150, 360, 375, 195},
    {"Label3", "QLabel", "Frame1", "Max.", 7170, 345, 405, 225},
    {"Frame4", "QGroupBox", "Form1", "Speed of Speech", 8040, 1050, 7800, 870},
    {"Slider2", "QSlider", "Frame4", "", 660, 300, 4845, 315},
    {"Label6", "QLabel", "Frame4", "Slow", 225, 330, 615, 255},
    {"Label5", "QLabel", "Frame4", "Fast", 5550, 345, 360, 225},
    {"PushButton14", "QPushButton", "Frame4", "Test Speed", 6120, 300, 1440, 345},
    {"Frame2", "QGroupBox", "Form1", "Voice Used", 8040, 1980, 7800, 840},
    {"Combo1", "QComboBox", "Frame2", "", 240, 300, 7300, 345},
    {"PushButton2", "QPushButton", "Form1", "Start Reading Aloud", 8040, 2940, 7800, 405},
    {"Frame6", "QGroupBox", "Form1", "Save Option", 8040, 3420, 7800, 1815},
    {"Option1", "QRadioButton", "Frame6", "Save results to this folder:", 240, 300, 3615, 255},
    {"Option2", "QRadioButton", "Frame6", "Save results in folder of original file", 240, 1410,
     3615, 255},
    {"Frame3", "QGroupBox", "Frame6", "", 480, 510, 6840, 780},
    {"Text3", "QLineEdit", "Frame3", "", 240, 300, 5670, 345},
    {"PushButton9", "QPushButton", "Frame3", "...", 6000, 330, 600, 345},
    // The audiobook's format, beside the second save option.
    {"Combo2", "QComboBox", "Frame6", "", 3960, 1350, 1200, 345},
    {"Check1", "QCheckBox", "Frame6", "File per chapter", 5280, 1410, 2280, 255},
    {"PushButton8", "QPushButton", "Form1", "Save Audio As MP3", 8040, 5310, 7800, 405},
};

// Returns the text a user sees on the widget kinds in the table: a button's text, a group box's
// title, a line edit's or plain text edit's content. Any other kind gives an empty QString, which
// compares equal to "". The order of the casts does not matter, because none of these classes
// derives from another one in the list.
QString CaptionOf(QWidget* w) {
    if (auto* b = qobject_cast<QPushButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<QGroupBox*>(w))
        return g->title();
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* r = qobject_cast<QRadioButton*>(w))
        return r->text();
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->text();
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        return p->toPlainText();
    return {};
}

// Load builds the form on the shared context and swaps in a counting end-application callback, so
// tests can check how often closing ends the application. A failing Form_Load is recorded, but the
// test goes on.
class Form1Test : public ::testing::Test {
protected:
    Form1& Load() {
        form = std::make_unique<Form1>(*env.ctx);
        form->SetEndApplication([this] { ++ended; });
        EXPECT_TRUE(form->Form_Load());
        return *form;
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
    // Counts calls to the end-application callback. The closing test expects exactly one.
    int ended = 0;
};

}  // namespace

// Builds the form without Form_Load, so only the values set by the constructor are checked. A
// window whose minimum and maximum sizes are equal cannot be resized.
TEST_F(Form1Test, EveryControlStandsAsDesigned) {
    Form1 f(*env.ctx);
    EXPECT_EQ(f.size(), QSize(1064, 390));
    EXPECT_EQ(f.minimumSize(), f.maximumSize()) << "the window is not resizable";
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        auto* w = f.findChild<QWidget*>(row.name);
        ASSERT_NE(w, nullptr);
        EXPECT_STREQ(w->metaObject()->className(), row.kind);
        EXPECT_EQ(w->parentWidget()->objectName(), row.container);
        EXPECT_EQ(CaptionOf(w), row.caption);
        // Twips to pixels by integer division. For example, PushButton3 at 120,1425 with size
        // 3840x405 must sit at QRect(8, 95, 256, 27) inside Form1.
        EXPECT_EQ(w->geometry(),
                  QRect(row.left / 15, row.top / 15, row.width / 15, row.height / 15));
        const QFont font = w->font();
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(font.family(), "Arial");
        // Push buttons use the larger 11.25 pt size, and every other control uses 9 pt. All
        // controls are bold Arial.
        EXPECT_DOUBLE_EQ(font.pointSizeF(), qobject_cast<QPushButton*>(w) ? 11.25 : 9.0);
    }
    // A sample of the window, a frame, a label and an option button. A child widget paints its
    // palette's Window colour only when autoFillBackground is set, so both are checked.
    for (QWidget* w : std::initializer_list<QWidget*>{&f, f.Frame1, f.Label2, f.Option1}) {
        EXPECT_EQ(w->palette().color(QPalette::Window), QColor(Qt::white))
            << w->objectName().toStdString();
        EXPECT_TRUE(w->autoFillBackground());
    }
    EXPECT_EQ(f.ListView1->toolTip(),
              "Drag and drop files here. Double-click item to remove it. Move | line to right "
              "and out of window to reveal full names.");
    EXPECT_EQ(f.Slider1->minimum(), 0);
    EXPECT_EQ(f.Slider1->maximum(), 100);
    EXPECT_EQ(f.Slider2->minimum(), -10);
    EXPECT_EQ(f.Slider2->maximum(), 10);
    EXPECT_EQ(f.Slider1->pageStep(), 5);
    EXPECT_EQ(f.Slider2->singleStep(), 1);
    EXPECT_TRUE(f.Option1->isChecked());
    EXPECT_FALSE(f.Option2->isChecked());
}

// With no stored values, the defaults are volume 50, rate -3, the desktop folder with a trailing
// slash, and the first save option. The column width of 7000 twips becomes 7000/15 = 466 pixels
// after truncation. FirstPaintPending stays true because the window is never shown.
TEST_F(Form1Test, FirstStartWithEmptyStore) {
    Form1& f = Load();
    EXPECT_EQ(f.windowTitle(), "Vocalyre");
    EXPECT_EQ(env.ctx->AppTitle(), "Vocalyre");
    EXPECT_EQ(f.Slider1->value(), 50);
    EXPECT_EQ(f.Slider2->value(), -3);
    EXPECT_EQ(f.Frame1->title(), "Volume Level = 50");
    EXPECT_EQ(f.Frame4->title(), "Speech Rate = -3");
    EXPECT_EQ(f.Text3->text(), env.Desktop() + "/");
    EXPECT_TRUE(f.Option1->isChecked());
    EXPECT_FALSE(f.Option2->isChecked());
    EXPECT_TRUE(f.Frame3->isEnabled());
    ASSERT_EQ(f.ListView1->columnCount(), 1);
    EXPECT_EQ(f.ListView1->headerItem()->text(0), " EPUB File(s)");
    EXPECT_EQ(f.ListView1->columnWidth(0), 7000 / 15);
    EXPECT_TRUE(f.FirstPaintPending);
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();
    // Restoring ran the change handlers, which wrote the values back.
    EXPECT_EQ(env.settings->Get("Volume Level"), "50");
    EXPECT_EQ(env.settings->Get("Speech Rate"), "-3");
    EXPECT_EQ(env.settings->Get("Text3"), env.Desktop() + "/");
    // Booleans are written back as the texts "True" and "False".
    EXPECT_EQ(env.settings->Get("Option1"), "True");
    EXPECT_EQ(env.settings->Get("Option2"), "False");
}

// The leading number of the stored text is read and rounded, with halves going to the even
// neighbour. So "75abc" gives 75 and "abc" gives 0. The value 2.5 gives 2, 3.5 gives 4, 42.5 gives
// 42, 43.5 gives 44 and -2.5 gives -2. The Frame4 title has to follow the rounded rate.
TEST_F(Form1Test, StoredNumbersAreReadByTheirLeadingPart) {
    struct Case {
        const char* volume;
        const char* rate;
        int expectVolume;
        int expectRate;
    };
    for (const Case& c : {Case{"75abc", "abc", 75, 0}, Case{"2.5", "3.5", 2, 4},
                          Case{"42.5", "-2.5", 42, -2}, Case{"43.5", "-9", 44, -9}}) {
        TestEnv local;
        local.settings->Save("Volume Level", c.volume);
        local.settings->Save("Speech Rate", c.rate);
        Form1 f(*local.ctx);
        ASSERT_TRUE(f.Form_Load());
        EXPECT_EQ(f.Slider1->value(), c.expectVolume) << c.volume;
        EXPECT_EQ(f.Slider2->value(), c.expectRate) << c.rate;
        EXPECT_EQ(f.Frame4->title(), "Speech Rate = " + QString::number(c.expectRate));
    }
}

// Option2 stored as chosen disables Frame3. Text3 and PushButton9 are children of Frame3 in the
// table, so they are disabled with it.
TEST_F(Form1Test, StoredOptionsSelectOption2AndDisableTheFolder) {
    env.settings->Save("Option1", "False");
    env.settings->Save("Option2", "True");
    Form1& f = Load();
    EXPECT_FALSE(f.Option1->isChecked());
    EXPECT_TRUE(f.Option2->isChecked());
    EXPECT_FALSE(f.Frame3->isEnabled());
    EXPECT_FALSE(f.Text3->isEnabled());
    EXPECT_FALSE(f.PushButton9->isEnabled());
}

// Each of these texts counts as true and raises no report.
TEST_F(Form1Test, BooleanTextsReadAsTrue) {
    for (const char* text : {"true", "-1", "1"}) {
        TestEnv local;
        local.settings->Save("Option1", text);
        Form1 f(*local.ctx);
        ASSERT_TRUE(f.Form_Load());
        EXPECT_TRUE(f.Option1->isChecked()) << text;
        EXPECT_TRUE(local.prompts.messages.empty()) << text;
    }
}

// "yes" cannot be read as a boolean, so there must be exactly one error report, naming Form_Load.
// Option1 keeps its design value, which is checked, and the steps after the failing one still run.
TEST_F(Form1Test, UnreadableOptionIsReportedAndKeepsItsDesignValue) {
    env.settings->Save("Option1", "yes");
    Form1& f = Load();
    const QStringList reports = env.prompts.ErrorReports();
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].startsWith(
        "Type mismatch\r\nin Vocalyre2021/08/31.Form1.Form_Load at line 150\r\r"))
        << reports[0].toStdString();
    EXPECT_TRUE(f.Option1->isChecked());
    // The load went on: the later steps ran.
    EXPECT_TRUE(f.Frame3->isEnabled());
    EXPECT_EQ(f.ListView1->columnCount(), 1);
}

// A stored empty folder is kept as it is and not replaced by the default. Passing "missing" as the
// default to Get shows that the key still exists, holding an empty value.
TEST_F(Form1Test, EmptyStoredFolderStaysEmpty) {
    env.settings->Save("Text3", "");
    Form1& f = Load();
    EXPECT_EQ(f.Text3->text(), "");
    EXPECT_EQ(env.settings->Get("Text3", "missing"), "");
}

// With the desktop folder removed, the folder falls back to env.Root() plus a trailing slash.
TEST_F(Form1Test, MissingDesktopFallsBackToHome) {
    QDir(env.Desktop()).removeRecursively();
    Form1& f = Load();
    EXPECT_EQ(f.Text3->text(), env.Root() + "/");
}

// Only 0.06 and 0.0699 open the address, once each. The cases on either side, 0.05 and 0.07, and
// the two extremes 0.0 and 0.9999 open nothing.
TEST_F(Form1Test, RandomVisitOnlyOnSeven) {
    struct Case {
        double r;
        bool visits;
    };
    for (const Case& c : {Case{0.06, true}, Case{0.0699, true}, Case{0.05, false},
                          Case{0.07, false}, Case{0.0, false}, Case{0.9999, false}}) {
        TestEnv local;
        // The lambda captures c by reference. That is valid because Form_Load runs while c is
        // still alive within the same iteration.
        local.ctx->SetRandom([&] { return c.r; });
        Form1 f(*local.ctx);
        ASSERT_TRUE(f.Form_Load());
        ASSERT_EQ(local.prompts.openedUrls.size(), c.visits ? 1u : 0u) << c.r;
        if (c.visits) {
            EXPECT_EQ(local.prompts.openedUrls[0], QUrl(VOCALYRE_WEB_ADDRESS));
        }
    }
}

// The store is placed under Root()/blocked, where the test puts a file that stands in the folder's
// way. The random value is fixed at 0.5 so that no address is opened. At least two reports are
// required, because more change handlers may also fail to write.
TEST_F(Form1Test, UnwritableSettingsGiveTheCallersReportNotACrash) {
    // The settings folder's place is taken by a file, so no write can succeed.
    TestEnv& e = env;
    SettingsStore blocked(e.Root() + "/blocked");
    e.WriteFile("blocked/Brindlewick", "i am a file");
    AppContext ctx(e.prompts, blocked);
    ctx.SetRandom([] { return 0.5; });
    Form1 f(ctx);
    ASSERT_TRUE(f.Form_Load());
    const QStringList reports = env.prompts.ErrorReports();
    ASSERT_GE(reports.size(), 2);
    // Recording the sample list is the load step's first write.
    EXPECT_TRUE(reports[0].contains("in Vocalyre2021/08/31.Form1.Form_Load at line 110"))
        << reports[0].toStdString();
    EXPECT_TRUE(reports[1].contains("in Vocalyre2021/08/31.Form1.Slider1_Change at line 100"))
        << reports[1].toStdString();
    // The window still came up with the values it restored.
    EXPECT_EQ(f.Slider1->value(), 50);
    EXPECT_EQ(f.ListView1->columnCount(), 1);
}

// The tool folder and the result file are created after loading. The message count is taken before
// closing, so anything the load reported is not counted. Closing removes only the tool folder,
// keeps the sibling file, ends the application once and shows no prompt.
TEST_F(Form1Test, ClosingAsksNothingAndRemovesTheToolFolder) {
    Form1& f = Load();
    env.WriteFile(env.Temp() + "/calibre/ebook-convert", "#!/bin/sh\n");
    env.WriteFile(env.Temp() + "/epub_result.txt", "kept");
    const size_t before = env.prompts.messages.size();
    f.show();
    EXPECT_TRUE(f.close());
    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(PathExists(env.Temp() + "/calibre"));
    EXPECT_TRUE(PathExists(env.Temp() + "/epub_result.txt"));
    EXPECT_EQ(env.prompts.messages.size(), before);
}

// A one-word name stays as it is, and "Vocalyre Reader" drops to its first word. The ten-word name
// keeps its first seven words, which make 39 characters, within the limit of 40.
TEST_F(Form1Test, ApplicationTitleDropsWordsOfLongNames) {
    EXPECT_EQ(ApplicationTitleFrom("Vocalyre"), "Vocalyre");
    EXPECT_EQ(ApplicationTitleFrom("Vocalyre Reader"), "Vocalyre");
    const QString longName = "Alpha Beta Gamma Delta Epsilon Zeta Eta Theta Iota Kappa";
    const QString title = ApplicationTitleFrom(longName);
    EXPECT_EQ(title, "Alpha Beta Gamma Delta Epsilon Zeta Eta");
    EXPECT_LE(title.size(), 40);
}
