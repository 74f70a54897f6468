/*
 * End-to-end tests that drive the main window the way a user would. Each loads the form, waits for
 * the first paint, puts books in the list, clicks a row and waits for the background text work to
 * end, then reads the text pane. The second test also exports the book to MP3 and collects the
 * text of each spoken chunk. Books are made with WriteEpub, and TestEnv's scripted prompts answer
 * dialogs from a queue and record every message.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>
#include <mutex>

#include "support/TestEnv.h"
#include "ui/Form1.h"
#include "unzip/ZipBuilder.h"

// From start-up to a book's text on screen: the first paint unpacks the tool set, a book
// enters the list, a click on its row converts it with calibre and the pane shows its text.
TEST(BookOnScreen, ClickingARowShowsItsBooksText) {
    // TestEnv supplies the root folder, the context the form is built on and the scripted prompts.
    TestEnv env;
    const QString shelf = env.Root() + "/My Books";
    QDir().mkpath(shelf);
    const QString river = shelf + "/The River.epub";
    // The space and the ampersand in these names must survive every step from the dialog to the
    // list.
    const QString hills = shelf + "/Hills & Valleys.epub";
    ASSERT_EQ(WriteEpub(river, "3.0", "The River",
                        {"<h1>One</h1><p>The river ran fast past the mill.</p>",
                         "<p>Herons waited by the weir; nobody hurried.</p>"}),
              "");
    ASSERT_EQ(WriteEpub(hills, "2.0", "Hills", {"<p>Sheep grazed on the green hills.</p>"}), "");

    Form1 form(*env.ctx);
    // Ending the application is swapped for a no-op, so closing the form does not end the test
    // run.
    form.SetEndApplication([] {});
    ASSERT_TRUE(form.Form_Load());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitUntil([&] { return !form.FirstPaintPending; }, 20000))
        << "the first paint never finished";

    // The answer is the folder followed by the chosen names, each set apart by a NUL character.
    // The rows must appear in the answer's order.
    env.prompts.fileAnswers.push_back(shelf + QChar(0) + "The River.epub" + QChar(0) +
                                      "Hills & Valleys.epub");
    form.PushButton3_Click();
    ASSERT_EQ(form.Rows(), QStringList({river, hills}));

    QWidget* view = form.ListView1->viewport();
    // Takes a 1-based row. The pointer must turn busy straight after the click, then the wait
    // allows up to 120 seconds for the conversion.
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
    // The book's paragraphs must reach the pane on a single line, with no line breaks between
    // them.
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
    // No message may have been shown at any point in the run.
    EXPECT_TRUE(env.prompts.messages.empty()) << env.prompts.Texts().join("|").toStdString();
    form.close();
}

// A book in French and German: its letters reach the pane whole, and the export speaks
// them from chunk files that hold them whole too.
TEST(BookOnScreen, FrenchAndGermanLettersReachThePaneAndTheExport) {
    TestEnv env;
    const QString shelf = env.Root() + "/Bücher";
    QDir().mkpath(shelf);
    const QString book = shelf + "/Guide.epub";
    // The book uses a curly apostrophe, while the checks below use a straight one, so the text
    // shown is expected to carry the straight form.
    ASSERT_EQ(WriteEpub(book, "3.0", QString::fromUtf8("Guide de démarrage"),
                        {QString::fromUtf8("<h1>Guide de démarrage rapide</h1><p>Quatrième "
                                           "édition, l’été à Noël.</p>"),
                         QString::fromUtf8("<p>Größe und Straße, übermäßig schön.</p>")}),
              "");

    Form1 form(*env.ctx);
    form.SetEndApplication([] {});
    ASSERT_TRUE(form.Form_Load());
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    ASSERT_TRUE(WaitUntil([&] { return !form.FirstPaintPending; }, 20000))
        << "the first paint never finished";
    form.AddRow(book);
    const QRect row = form.ListView1->visualItemRect(form.ListView1->topLevelItem(0));
    QTest::mouseClick(form.ListView1->viewport(), Qt::LeftButton, {}, row.center());
    ASSERT_TRUE(WaitUntil([&] { return !form.TextWorkRunning(); }, 120000));
    const QString text = form.Text2->toPlainText();
    for (const char* words : {"Guide de démarrage rapide", "Quatrième édition, l'été à Noël.",
                              "Größe und Straße, übermäßig schön."}) {
        EXPECT_TRUE(text.contains(QString::fromUtf8(words)))
            << words << " not in: " << text.toStdString();
    }

    const QString out = env.Root() + "/Hörbücher";
    QDir().mkpath(out);
    // Chooses the export option and the output folder, whose name also holds a non-ASCII letter.
    form.Option1->click();
    form.Text3->setText(out);
    // Only messages from the export are kept, which must be exactly "Done.".
    env.prompts.messages.clear();
    // Each chunk's text lies beside its WAV until the WAV goes to an encoder.
    QString chunks;
    std::mutex chunksMutex;
    // Called for each rendered chunk, possibly from several threads at once, hence the mutex. The
    // chunk's text file shares the WAV's name with ".txt" in place of ".wav".
    form.exportChunkRendered_ = [&](const ExportProgress&, const QString& wav) {
        QFile f(wav.left(wav.size() - 4) + ".txt");
        const std::lock_guard lock(chunksMutex);
        if (f.open(QIODevice::ReadOnly)) {
            chunks += QString::fromUtf8(f.readAll());
        }
    };
    form.PushButton8->click();
    ASSERT_TRUE(WaitUntil([&] { return !form.SaveInProgress; }, 300000))
        << "the export never finished";
    EXPECT_EQ(env.prompts.Texts(), QStringList{"Done."});
    EXPECT_GT(QFileInfo(out + "/Guide.mp3").size(), 0);
    // The chunk texts are expected in lower case, with every accented letter intact.
    for (const char* words : {"guide de démarrage rapide", "quatrième édition, l'été à noël.",
                              "größe und straße, übermäßig schön."}) {
        EXPECT_TRUE(chunks.contains(QString::fromUtf8(words)))
            << words << " not in: " << chunks.toStdString();
    }
    form.close();
}
