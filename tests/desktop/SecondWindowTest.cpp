#include <gtest/gtest.h>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>

#include "app/SettingsStore.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

// A second start while a window is open opens a second window over the same working
// folder and settings. Closing either must not take the converter from the other, nor
// lose what the other saved.

namespace {

struct Window {
    explicit Window(TestEnv& env) : ctx(env.prompts, *env.settings), form(ctx) {
        ctx.SetRandom([] { return 0.5; });
        form.SetEndApplication([] {});
    }
    bool Open() {
        if (!form.Form_Load()) {
            return false;
        }
        form.show();
        return QTest::qWaitForWindowExposed(&form) &&
               WaitUntil([&] { return !form.FirstPaintPending; }, 60000);
    }
    AppContext ctx;
    Form1 form;
};

TEST(SecondWindow, ClosingOneLeavesTheOtherItsConverterAndBothTheirSettings) {
    TestEnv env;
    const QString book = env.Root() + "/Tide.epub";
    ASSERT_EQ(WriteEpub(book, "3.0", "Tide", {"<p>The tide came in over the flats.</p>"}), "");
    const QString converter = env.Temp() + "/calibre/ebook-convert";

    auto first = std::make_unique<Window>(env);
    Window second(env);
    ASSERT_TRUE(first->Open());
    ASSERT_TRUE(second.Open());
    ASSERT_TRUE(QFileInfo(converter).isExecutable());

    first->form.Slider1->setValue(80);  // volume, in the first window
    second.form.Slider2->setValue(4);   // speed, in the second
    first->form.close();
    first.reset();
    EXPECT_TRUE(QFileInfo(converter).isExecutable()) << "the second window still needs it";

    second.form.ShowBookText(book);
    ASSERT_TRUE(WaitUntil([&] { return !second.form.TextWorkRunning(); }, 120000));
    EXPECT_TRUE(second.form.Text2->toPlainText().contains("The tide came in over the flats."))
        << second.form.Text2->toPlainText().toStdString();

    second.form.close();
    EXPECT_FALSE(QFileInfo::exists(env.Temp() + "/calibre")) << "the last window removes it";
    EXPECT_FALSE(QFileInfo::exists(env.Temp() + "/calibre.lock"));
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();

    SettingsStore reread(env.ConfigRoot());
    EXPECT_EQ(reread.Get("Volume Level", ""), "80");
    EXPECT_EQ(reread.Get("Speech Rate", ""), "4");
}

}  // namespace
