/*
 * Tests the reading companion features of Form1: restoring the place in a book after a restart,
 * chapters taken from the book's table of contents, and sentence and chapter steps by menu and
 * keys. SetUp writes a generated three-chapter book. Open builds and shows a window the way a
 * program start does. Show converts the book and waits until its text and chapter information are
 * there. Positions are compared as text positions: DocumentPosition and TextPosition convert
 * between them and the pane's document positions. Windows opened one after another share one
 * TestEnv, so a place saved on close is found by the next window.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <map>

#include "epub/BookMaker.h"
#include "speech/Speak.h"
#include "support/TestEnv.h"
#include "text/BookPositions.h"
#include "ui/Form1.h"
#include "ui/PaneSentences.h"
#include "ui/ReadingHighlight.h"

namespace {

class CompanionTest : public ::testing::Test {
protected:
    void SetUp() override {
        book = env.Root() + "/books/The Lamp Keeper.epub";
        // Write returns an empty string on success.
        ASSERT_EQ(bookmaker::Book().Write(book), "");
    }

    // A window as a start of the program makes it, shown and with the converter ready.
    std::unique_ptr<Form1> Open() {
        auto form = std::make_unique<Form1>(*env.ctx);
        // The window gets an end-of-application action that does nothing.
        form->SetEndApplication([] {});
        EXPECT_TRUE(form->Form_Load());
        form->show();
        // The window is activated so that Press, which sends keys to QApplication::focusWidget,
        // has a target inside it.
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        // EXPECT rather than ASSERT, since a fatal gtest assertion cannot be used in a function
        // that returns a value.
        EXPECT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 60000));
        return form;
    }
    // A click on the book's row, and the wait until its text and chapters are there.
    static void Show(Form1& form, const QString& path) {
        form.ShowBookText(path);
        // A fatal assertion here returns only from Show, not from the calling test; the test then
        // goes on with whatever the pane holds.
        ASSERT_TRUE(
            WaitUntil([&] { return !form.TextWorkRunning() && !form.BookInfoPending(); }, 120000));
        ASSERT_GT(form.Text2->TextLength(), 0);
    }
    static qsizetype Cursor(const Form1& form) {
        // The pane's cursor is a document position; converting it makes it comparable with
        // sentence starts and chapter positions.
        return form.Text2->TextPosition(form.Text2->textCursor().position());
    }
    static void Press(Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key, modifiers);
    }
    // The starts of the text's sentences, in order.
    static std::vector<qsizetype> SentenceStarts(const Form1& form) {
        // The walk starts at the sentence containing position 0 and follows NextSentenceStart
        // until it returns no value.
        std::vector<qsizetype> starts{PaneSentenceAt(*form.Text2, 0).start};
        while (auto next = NextSentenceStart(*form.Text2, starts.back())) {
            starts.push_back(*next);
        }
        return starts;
    }
    // Reads until the word heard is at `at` (a sentence's first word); false on time-out.
    static bool HeardAt(Form1& form, qsizetype at) {
        return WaitUntil(
            [&] {
                // The highlighted word is optional; the wait ends only once one is highlighted and
                // starts at at.
                const auto word = form.Highlight().Word();
                return word && word->text.start == at;
            },
            30000);
    }
    static QString Caption(const Form1& form) { return form.PushButton2->text(); }
    static std::map<QString, QRect> Geometries(const Form1& form) {
        std::map<QString, QRect> out;
        for (const QWidget* w : form.findChildren<QWidget*>()) {
            // Widgets without an object name are skipped; a repeated name keeps the geometry of
            // the last one found.
            if (!w->objectName().isEmpty()) {
                out[w->objectName()] = w->geometry();
            }
        }
        return out;
    }

    TestEnv env;
    QString book;
};

}  // namespace

TEST_F(CompanionTest, CursorPlaceIsRestoredAfterARestartAndReadingGoesOnFromIt) {
    qsizetype place = 0;
    TextRange sentence;
    {
        auto form = Open();
        Show(*form, book);
        EXPECT_EQ(Cursor(*form), 0) << "a book never opened starts at the top";
        const std::vector<qsizetype> starts = SentenceStarts(*form);
        ASSERT_GE(starts.size(), 6u);
        // The user moves into the fifth sentence, then closes the window.
        form->Text2->setFocus();
        // Six characters into the fifth sentence, so the restored cursor can be told apart from
        // the sentence start.
        place = starts[4] + 6;
        QTextCursor cursor = form->Text2->textCursor();
        cursor.setPosition(form->Text2->DocumentPosition(place));
        form->Text2->setTextCursor(cursor);
        sentence = PaneSentenceAt(*form->Text2, place);
        form->close();
    }
    auto form = Open();
    // The new window starts at 0; the saved place comes back only once the book is shown.
    EXPECT_EQ(Cursor(*form), 0);
    Show(*form, book);
    EXPECT_EQ(Cursor(*form), place);
    ASSERT_TRUE(form->Highlight().MarkedSentence());
    EXPECT_EQ(*form->Highlight().MarkedSentence(), sentence);
    // The restored sentence is marked by exactly one extra selection starting at its first
    // character, and is scrolled into view.
    ASSERT_EQ(form->Text2->extraSelections().size(), 1);
    EXPECT_EQ(form->Text2->extraSelections()[0].cursor.selectionStart(),
              form->Text2->DocumentPosition(sentence.start));
    EXPECT_TRUE(form->Text2->PositionVisible(form->Text2->DocumentPosition(sentence.start)));

    // "Start Reading Aloud" goes on from the start of that sentence.
    form->PushButton2->click();
    EXPECT_EQ(Caption(*form), "Pause");
    // Reading starts at the sentence start, not at the cursor six characters later.
    EXPECT_TRUE(HeardAt(*form, sentence.start));
    form->close();
}

TEST_F(CompanionTest, TheLastSentenceSpokenIsRememberedAndAChangedBookStartsAtTheTop) {
    qsizetype spoken = -1;
    {
        auto form = Open();
        form->Slider2->setValue(10);  // fastest, so several sentences pass quickly
        Show(*form, book);
        const std::vector<qsizetype> starts = SentenceStarts(*form);
        ASSERT_GE(starts.size(), 4u);
        form->PushButton2->click();
        // Heard into the third sentence, then the window closes mid-reading.
        ASSERT_TRUE(WaitUntil(
            [&] {
                const auto s = form->Highlight().Sentence();
                return s && s->start == starts[2];
            },
            60000));
        spoken = starts[2];
        form->close();
    }
    {
        auto form = Open();
        Show(*form, book);
        // The remembered place is the start of the sentence last spoken, not wherever the cursor
        // was.
        EXPECT_EQ(Cursor(*form), spoken);
        ASSERT_TRUE(form->Highlight().MarkedSentence());
        EXPECT_EQ(form->Highlight().MarkedSentence()->start, spoken);
        form->close();
    }
    // The same path with other contents: no place of its own yet.
    bookmaker::Book changed;
    // The rewritten book keeps its path but has other contents. Its missing place shows that a
    // saved place belongs to the contents and not to the path alone.
    changed.chapters[0] += "<p>A new paragraph was added to the first chapter.</p>";
    ASSERT_EQ(changed.Write(book), "");
    auto form = Open();
    Show(*form, book);
    EXPECT_EQ(Cursor(*form), 0);
    EXPECT_FALSE(form->Highlight().MarkedSentence());
    form->close();
}

TEST_F(CompanionTest, AnEditedTextIsNoLongerTheBook) {
    qsizetype before = 0;
    {
        auto form = Open();
        Show(*form, book);
        ASSERT_TRUE(form->BookOnPane());
        ASSERT_EQ(form->Chapters().size(), 3u);
        const std::vector<qsizetype> starts = SentenceStarts(*form);
        form->Text2->setFocus();
        form->JumpToChapter(1);
        // The place is taken after the jump to the second chapter and before any typing.
        before = Cursor(*form);
        // A word typed there: places and chapters no longer fit the text.
        QTest::keyClicks(form->Text2, "Note ");
        EXPECT_FALSE(form->BookOnPane());
        EXPECT_TRUE(form->Chapters().empty());
        QTextCursor elsewhere = form->Text2->textCursor();
        elsewhere.setPosition(form->Text2->DocumentPosition(starts[4]));
        form->Text2->setTextCursor(elsewhere);
        form->close();
    }
    auto form = Open();
    Show(*form, book);
    EXPECT_EQ(Cursor(*form), before) << "the place before the edit stands";
    form->close();
}

TEST_F(CompanionTest, ChaptersFromTheTableOfContentsByMenuAndKeys) {
    auto form = Open();
    Show(*form, book);
    const QString text = form->Text2->toPlainText();
    ASSERT_EQ(form->Chapters().size(), 3u) << text.toStdString();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(form->Chapters()[i].title, bookmaker::kHeadings[i]);
        // Each chapter position is where its heading first appears in the pane's plain text.
        EXPECT_EQ(form->Chapters()[i].position, text.indexOf(bookmaker::kHeadings[i]))
            << text.toStdString();
    }
    // Taken before the key steps, to show afterwards that no control moved.
    const auto before = Geometries(*form);

    // The pane's menu: its edit entries, then the chapters and the steps.
    std::unique_ptr<QMenu> menu(form->CreatePaneMenu());
    QMenu* chapters = nullptr;
    QStringList entries;
    for (QAction* a : menu->actions()) {
        entries << a->text();
        if (a->menu() && a->text() == "Chapters") {
            chapters = a->menu();
        }
    }
    // The Copy entry carries the platform's native shortcut after a tab.
    EXPECT_TRUE(entries.contains(
        "&Copy\t" + QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText)))
        << entries.join(" | ").toStdString();
    for (const char* step :
         {"Previous Chapter", "Next Chapter", "Previous Sentence", "Next Sentence"}) {
        // startsWith allows anything after the step's name, such as a shortcut.
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const QString& e) {
            return e.startsWith(step);
        })) << step;
    }
    ASSERT_NE(chapters, nullptr);
    ASSERT_EQ(chapters->actions().size(), 3);
    // Triggering the second chapter's entry moves the cursor, marks that chapter's first sentence
    // and scrolls it into view.
    chapters->actions()[1]->trigger();
    EXPECT_EQ(Cursor(*form), form->Chapters()[1].position);
    EXPECT_EQ(form->CurrentChapter(), 1);
    ASSERT_TRUE(form->Highlight().MarkedSentence());
    EXPECT_EQ(form->Highlight().MarkedSentence()->start, form->Chapters()[1].position);
    EXPECT_TRUE(
        form->Text2->PositionVisible(form->Text2->DocumentPosition(form->Chapters()[1].position)));
    menu.reset();
    // The menu is built anew so its ticks reflect the chapter current at that moment; the old one
    // is destroyed first.
    menu.reset(form->CreatePaneMenu());
    for (QAction* a : menu->actions()) {
        if (a->menu() && a->text() == "Chapters") {
            EXPECT_TRUE(a->menu()->actions()[1]->isChecked()) << "the current chapter is ticked";
        }
    }

    // The keys, wherever the focus is.
    form->Slider1->setFocus();
    const int volume = form->Slider1->value();
    const std::vector<qsizetype> starts = SentenceStarts(*form);
    // The cursor sits at the start of the second chapter, itself a sentence start; upper_bound
    // gives the first start strictly after it.
    const auto next = std::upper_bound(starts.begin(), starts.end(), Cursor(*form));
    ASSERT_NE(next, starts.end());
    // All expected positions are computed before any key is pressed, from the one list of sentence
    // starts.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qsizetype expected;
        const char* what;
    } steps[] = {
        {Qt::Key_Right, Qt::AltModifier, *next, "one sentence forward"},
        {Qt::Key_Right, Qt::AltModifier, *(next + 1), "and another"},
        {Qt::Key_Left, Qt::AltModifier, *next, "one back"},
        {Qt::Key_PageUp, Qt::ControlModifier, form->Chapters()[1].position,
         "back to the start of this chapter"},
        {Qt::Key_PageUp, Qt::ControlModifier, form->Chapters()[0].position,
         "from its start, the chapter before"},
        {Qt::Key_PageDown, Qt::ControlModifier, form->Chapters()[1].position, "next chapter"},
        {Qt::Key_PageDown, Qt::ControlModifier, form->Chapters()[2].position, "and the last"},
        {Qt::Key_PageDown, Qt::ControlModifier, form->Chapters()[2].position,
         "none after the last"},
        {Qt::Key_Left, Qt::AltModifier,
         *(std::lower_bound(starts.begin(), starts.end(), form->Chapters()[2].position) - 1),
         "back across a chapter"},
    };
    for (const auto& s : steps) {
        Press(s.key, s.modifiers);
        EXPECT_EQ(Cursor(*form), s.expected) << s.what;
        ASSERT_TRUE(form->Highlight().MarkedSentence()) << s.what;
        EXPECT_EQ(form->Highlight().MarkedSentence()->start, s.expected) << s.what;
    }
    EXPECT_EQ(form->Slider1->value(), volume) << "the focused slider did not move";
    EXPECT_EQ(Geometries(*form), before) << "no control of the window moved";
    EXPECT_EQ(Caption(*form), "Start Reading") << "stepping alone reads nothing";

    // From the first sentence there is nothing before; after the last nothing after.
    form->JumpToChapter(0);
    // At the first sentence a backward step leaves the cursor where it is; at the last sentence a
    // forward step does the same.
    Press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(Cursor(*form), starts.front());
    QTextCursor end = form->Text2->textCursor();
    end.setPosition(form->Text2->DocumentPosition(starts.back()));
    form->Text2->setTextCursor(end);
    Press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Cursor(*form), starts.back());
    form->close();
}

TEST_F(CompanionTest, SentenceStepsWhileReadingGoOnReadingFromThere) {
    auto form = Open();
    Show(*form, book);
    const std::vector<qsizetype> starts = SentenceStarts(*form);
    ASSERT_GE(starts.size(), 5u);
    form->PushButton2->click();
    ASSERT_TRUE(HeardAt(*form, starts[0]));
    // The number of busy shares while reading, to compare after the steps.
    const int reading = form->BusyShares();

    // A step during reading keeps the caption Pause and restarts reading at the new sentence.
    Press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_EQ(Caption(*form), "Pause");
    EXPECT_TRUE(HeardAt(*form, starts[1]));
    Press(Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(HeardAt(*form, starts[2]));
    Press(Qt::Key_Left, Qt::AltModifier);
    EXPECT_TRUE(HeardAt(*form, starts[1]));
    EXPECT_EQ(form->BusyShares(), reading) << "a step replaces the reading, not adds one";

    // Paused, a step goes on reading from the new sentence.
    form->PushButton2->click();
    EXPECT_EQ(Caption(*form), "Resume");
    // A chapter step while paused resumes reading from the chapter's first sentence.
    Press(Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(Caption(*form), "Pause");
    EXPECT_TRUE(HeardAt(*form, form->Chapters()[1].position));

    // Stopping leaves the cursor on the sentence heard, where the next reading begins.
    form->StopReading();
    EXPECT_EQ(Caption(*form), "Start Reading Aloud");
    // After stopping, the cursor stays at the sentence heard, and the next click starts reading
    // there.
    EXPECT_EQ(Cursor(*form), form->Chapters()[1].position);
    form->PushButton2->click();
    EXPECT_TRUE(HeardAt(*form, form->Chapters()[1].position));
    form->close();
}
