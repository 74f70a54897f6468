#include <gtest/gtest.h>
#include <QDir>
#include <QPlainTextEdit>
#include <QTest>
#include <QTreeWidget>

#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

// From start-up to a book's text on screen: the first paint unpacks the tool set, a book
// enters the list, a click on its row converts it with calibre and the pane shows its text.
TEST(BookOnScreen, ClickingARowShowsItsBooksText) {
    TestEnv env;
    const QString shelf = env.Root() + "/My Books";
    QDir().mkpath(shelf);
    const QString river = shelf + "/The River.epub";
    const QString hills = shelf + "/Hills & Valleys.epub";
    ASSERT_EQ(WriteEpub(river, "3.0", "The River",
                        {"<h1>One</h1><p>The river ran fast past the mill.</p>",
                         "<p>Herons waited by the weir; nobody hurried.</p>"}),
              "");
    ASSERT_EQ(WriteEpub(hills, "2.0", "Hills", {"<p>Sheep grazed on the green hills.</p>"}), "");

    Form1 form(*env.ctx);
    form.SetEndApplication([] {});
    ASSERT_TRUE(form.Form_Load());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitUntil([&] { return !form.FirstPaintPending; }, 20000))
        << "the first paint never finished";

    env.prompts.fileAnswers.push_back(shelf + QChar(0) + "The River.epub" + QChar(0) +
                                      "Hills & Valleys.epub");
    form.PushButton3_Click();
    ASSERT_EQ(form.Rows(), QStringList({river, hills}));

    QWidget* view = form.ListView1->viewport();
    const auto clickRow = [&](int index) {
        const QRect row = form.ListView1->visualItemRect(form.ListView1->topLevelItem(index - 1));
        QTest::mouseClick(view, Qt::LeftButton, {}, row.center());
        EXPECT_EQ(form.MousePointer(), Pointer::Busy);
        return WaitUntil([&] { return !form.TextWorkRunning(); }, 120000);
    };

    ASSERT_TRUE(clickRow(1)) << "the conversion never ended";
    QString text = form.Text2->toPlainText();
    EXPECT_TRUE(text.contains("The river ran fast past the mill.")) << text.toStdString();
    EXPECT_TRUE(text.contains("Herons waited by the weir; nobody hurried.")) << text.toStdString();
    EXPECT_FALSE(text.contains("Sheep"));
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_EQ(form.MousePointer(), Pointer::Default);

    ASSERT_TRUE(clickRow(2)) << "the conversion never ended";
    text = form.Text2->toPlainText();
    EXPECT_TRUE(text.contains("Sheep grazed on the green hills.")) << text.toStdString();
    EXPECT_FALSE(text.contains("river"));
    // The row's removal leaves the text of the book on screen.
    QTest::keyClick(form.ListView1, Qt::Key_Delete);
    EXPECT_EQ(form.Rows(), QStringList({river}));
    EXPECT_EQ(form.Text2->toPlainText(), text);
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();
    form.close();
}
