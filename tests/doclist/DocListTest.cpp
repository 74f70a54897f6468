/*
 * Tests how Form1's list of books answers the mouse and keyboard. A press selects a row, requests
 * its book through BookRequested and arms a drag. Moving with the button held walks the dragged
 * row through the list and scrolls near the list's edges. Delete, a double-click on empty space
 * and Clear List remove rows, but all three are refused while the form is busy. The fixture shows
 * a form whose application folder lies under the test root, waits for the first paint, and offers
 * helpers that address rows by 1-based index.
 */
#include <gtest/gtest.h>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include "support/QtPrint.h"
#include "support/TestEnv.h"
#include "ui/Form1.h"

namespace {

class DocListTest : public ::testing::Test {
public:
    void SetUp() override {
        // Set before the form is made, because the drag pointer is read from drag.ico in this
        // folder; most tests leave it without one.
        env.ctx->SetApplicationFolder(env.Root() + "/app");
        form = std::make_unique<Form1>(*env.ctx);
        ASSERT_TRUE(form->Form_Load());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        // The first paint unpacks the tool set under the hourglass.
        ASSERT_TRUE(WaitUntil([&] { return !form->FirstPaintPending; }, 20000))
            << "the first paint never finished";
        list = form->ListView1;
    }
    void TearDown() override { form.reset(); }

    void Fill(const QStringList& rows) {
        for (const QString& r : rows) {
            form->AddRow(r);
        }
    }
    // Rows are numbered from 1 here, as in RowText and SelectedRow, so index 1 is top-level item
    // 0.
    QPoint RowCenter(int index) {
        return list->visualItemRect(list->topLevelItem(index - 1)).center();
    }
    QWidget* View() { return list->viewport(); }
    // A click on a row starts its book's conversion; this waits until it has ended.
    void ClickRow(int index) {
        QTest::mouseClick(View(), Qt::LeftButton, {}, RowCenter(index));
        ASSERT_TRUE(WaitUntil([&] { return !form->TextWorkRunning(); }, 60000))
            << "the conversion never ended";
        // The form must no longer be busy after the conversion, or later removals would be
        // refused.
        ASSERT_FALSE(form->IsBusy());
    }
    // A real double-click: a click, then the second press that the system reports as a
    // double-click.
    void DoubleClick(const QPoint& pos) {
        QTest::mouseClick(View(), Qt::LeftButton, {}, pos);
        QTest::mouseDClick(View(), Qt::LeftButton, {}, pos);
    }
    // A point 10 pixels below the last row. It lies inside the viewport only while the rows do not
    // fill it, which the empty-space double-click test asserts.
    QPoint BelowTheRows() {
        const QTreeWidgetItem* last = list->topLevelItem(form->RowCount() - 1);
        return {20, list->visualItemRect(last).bottom() + 10};
    }
    // Returns the 1-based index of the first selected row, or 0 when none is selected.
    int SelectedRow() {
        const auto items = list->selectedItems();
        return items.isEmpty() ? 0 : list->indexOfTopLevelItem(items.first()) + 1;
    }

    TestEnv env;
    std::unique_ptr<Form1> form;
    QTreeWidget* list = nullptr;
};

// A press alone, before any release, already requests the row's book, selects the row and sets
// DragItem and DragButtonDown. The release clears the button flag and the pointer set on the
// viewport.
TEST_F(DocListTest, ClickAsksForTheRowsBookAndArmsTheDrag) {
    Fill({"/books/a.epub", "/books/b.epub", "/books/c.epub"});
    QSignalSpy requested(form.get(), &Form1::BookRequested);
    QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(2));
    ASSERT_EQ(requested.size(), 1);
    EXPECT_EQ(requested[0][0].toString(), "/books/b.epub");
    EXPECT_EQ(SelectedRow(), 2);
    EXPECT_EQ(form->DragItem, list->topLevelItem(1));
    EXPECT_TRUE(form->DragButtonDown);
    // No drag.ico beside the program: the closed hand.
    EXPECT_EQ(View()->cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(2));
    EXPECT_FALSE(form->DragButtonDown);
    EXPECT_FALSE(View()->testAttribute(Qt::WA_SetCursor));
    // The list's text pane is untouched by the list itself; rows stay as they were.
    EXPECT_EQ(form->Rows(), QStringList({"/books/a.epub", "/books/b.epub", "/books/c.epub"}));
}

// A 32×32 drag.ico saved in the application folder turns the drag pointer into a bitmap cursor.
TEST_F(DocListTest, TheDragPointerComesFromDragIco) {
    QDir().mkpath(env.ctx->ApplicationFolder());
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    ASSERT_TRUE(icon.save(env.ctx->ApplicationFolder() + "/drag.ico", "ICO"));
    Fill({"/a.epub"});
    QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(1));
    EXPECT_EQ(View()->cursor().shape(), Qt::BitmapCursor);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(1));
}

// Each move onto another row swaps the dragged text with that row's, so A walks from first to
// last. Selection and DragItem follow it, and HoverItem is left empty.
TEST_F(DocListTest, DraggingWalksTheRowDown) {
    Fill({"A", "B", "C"});
    QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(1));
    QTest::mouseMove(View(), RowCenter(2));
    EXPECT_EQ(form->Rows(), QStringList({"B", "A", "C"}));
    QTest::mouseMove(View(), RowCenter(3));
    EXPECT_EQ(form->Rows(), QStringList({"B", "C", "A"}));
    EXPECT_EQ(SelectedRow(), 3);
    EXPECT_EQ(form->DragItem, list->topLevelItem(2));
    EXPECT_EQ(form->HoverItem, nullptr);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(3));
    // Without the button held, moving changes nothing.
    QTest::mouseMove(View(), RowCenter(1));
    EXPECT_EQ(form->Rows(), QStringList({"B", "C", "A"}));
}

// When the row under the pointer has the same text, nothing moves and the selection stays on row
// 1.
TEST_F(DocListTest, DraggingOverAnEqualTextChangesNothing) {
    Fill({"A", "A", "B"});
    QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(1));
    QTest::mouseMove(View(), RowCenter(2));
    EXPECT_EQ(form->Rows(), QStringList({"A", "A", "B"}));
    EXPECT_EQ(SelectedRow(), 1);
    QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(2));
}

// Runs at two window positions so the edge rule is shown to use coordinates inside the list, not
// on the screen. A move to the second visible row keeps the scroll bar at 0, and a move to the
// last fully visible row scrolls down. The dragged row is then pressed again and moved to the top
// row, which must scroll back up.
TEST_F(DocListTest, DragScrollsNearTheListsEdgesWhereverTheWindowIs) {
    QStringList rows;
    for (int i = 1; i <= 40; ++i) {
        rows << QStringLiteral("row %1").arg(i, 2, 10, QChar('0'));
    }
    for (const QPoint place : {QPoint(0, 0), QPoint(0, 700)}) {
        form->ClearRows();
        Fill(rows);
        form->move(place);
        QCoreApplication::processEvents();
        list->scrollToTop();
        QScrollBar* bar = list->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0);
        const int visibleHeight = View()->height();
        // Rows fully inside the list, top to bottom.
        QList<int> shown;
        for (int i = 1; i <= 40; ++i) {
            const QRect r = list->visualItemRect(list->topLevelItem(i - 1));
            if (r.top() >= 0 && r.bottom() < visibleHeight) {
                shown << i;
            }
        }
        ASSERT_GE(shown.size(), 3) << "list too small to tell edges from the middle";
        QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(shown[0]));
        QTest::mouseMove(View(), RowCenter(shown[1]));
        EXPECT_EQ(bar->value(), 0) << "no scroll away from the edges";
        QTest::mouseMove(View(), RowCenter(shown.last()));
        EXPECT_GT(bar->value(), 0) << "scrolls down near the bottom edge";
        QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(shown.last()));
        const int down = bar->value();
        // And back up near the top edge.
        const int dragged = SelectedRow();
        QTest::mousePress(View(), Qt::LeftButton, {}, RowCenter(dragged));
        // The row under a point 2 pixels below the viewport's top; its 0-based row plus 1 gives
        // RowCenter's 1-based index.
        const QModelIndex top = list->indexAt(QPoint(4, 2));
        QTest::mouseMove(View(), RowCenter(top.row() + 1));
        EXPECT_LT(bar->value(), down) << "scrolls up near the top edge";
        QTest::mouseRelease(View(), Qt::LeftButton, {}, RowCenter(top.row() + 1));
    }
}

// Delete with nothing selected, Backspace and X all remove nothing. Delete on the selected row
// removes it and clears DragItem, and a second Delete finds no selection.
TEST_F(DocListTest, DeleteRemovesTheSelectedRowOtherKeysNothing) {
    Fill({"A", "B", "C"});
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);  // nothing selected yet
    EXPECT_EQ(form->RowCount(), 3);
    ClickRow(2);
    QTest::keyClick(list, Qt::Key_Backspace);
    QTest::keyClick(list, Qt::Key_X);
    EXPECT_EQ(form->RowCount(), 3);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(form->Rows(), QStringList({"A", "C"}));
    EXPECT_EQ(form->DragItem, nullptr);
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(form->Rows(), QStringList({"A", "C"}));
}

// The first double-click below the rows removes the selected row A; the second finds nothing
// selected, so B stays.
TEST_F(DocListTest, DoubleClickOnEmptySpaceRemovesTheSelectedRow) {
    Fill({"A", "B"});
    ClickRow(1);
    const QPoint below = BelowTheRows();
    ASSERT_LT(below.y(), View()->height());
    DoubleClick(below);
    EXPECT_EQ(form->Rows(), QStringList({"B"}));
    // The second removal finds nothing selected.
    DoubleClick(below);
    EXPECT_EQ(form->Rows(), QStringList({"B"}));
}

// The first click of the double-click requests row 2's book and starts its conversion, so the
// double-click finds the form busy and removes nothing. Once the conversion ends, Delete removes
// row 2, the row clicked last.
TEST_F(DocListTest, DoubleClickOnARowFindsItsOwnConversionRunning) {
    Fill({"A", "B"});
    QSignalSpy requested(form.get(), &Form1::BookRequested);
    DoubleClick(RowCenter(2));
    EXPECT_EQ(requested.size(), 1);
    // The first click started the row's conversion, so the double-click finds the hourglass.
    EXPECT_TRUE(form->TextWorkRunning());
    EXPECT_EQ(form->Rows(), QStringList({"A", "B"}));
    ASSERT_TRUE(WaitUntil([&] { return !form->TextWorkRunning(); }, 60000));
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    // Once it has ended, the row clicked last is the selected one and goes.
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(form->Rows(), QStringList({"A"}));
}

// Each removal is tried three times: while a conversion started by a click runs, while BeginBusy
// holds the form busy, and after EndBusy, when it must finally remove a row.
TEST_F(DocListTest, EveryRemovalIsRefusedWhileBusy) {
    const std::function<void(DocListTest&)> removals[] = {
        [](DocListTest& t) { QTest::keyClick(t.list, Qt::Key_Delete); },
        // On empty space: a double-click on a row would click it first.
        [](DocListTest& t) { t.DoubleClick(t.BelowTheRows()); },
        [](DocListTest& t) { QTest::mouseClick(t.form->PushButton10, Qt::LeftButton); },
    };
    for (const auto& remove : removals) {
        form->ClearRows();
        Fill({"A", "B"});
        ClickRow(1);
        list->setFocus();
        // The conversion a click starts makes the list busy, like any long operation.
        QTest::mouseClick(View(), Qt::LeftButton, {}, RowCenter(2));
        ASSERT_TRUE(form->IsBusy());
        remove(*this);
        EXPECT_EQ(form->Rows(), QStringList({"A", "B"}));
        ASSERT_TRUE(WaitUntil([&] { return !form->TextWorkRunning(); }, 60000));
        form->BeginBusy();
        remove(*this);
        EXPECT_EQ(form->Rows(), QStringList({"A", "B"}));
        form->EndBusy();
        ASSERT_FALSE(form->IsBusy());
        remove(*this);
        EXPECT_LT(form->RowCount(), 2);
    }
}

// Clear List empties a list with duplicate rows and clears DragItem. It does nothing on an empty
// list, and it leaves the text pane and messages untouched.
TEST_F(DocListTest, ClearListEmptiesTheListButNotTheText) {
    Fill({"A", "B", "A"});
    ClickRow(3);
    form->Text2->setPlainText("shown text");
    QTest::mouseClick(form->PushButton10, Qt::LeftButton);
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(form->DragItem, nullptr);
    QTest::mouseClick(form->PushButton10, Qt::LeftButton);  // on an empty list
    EXPECT_EQ(form->RowCount(), 0);
    EXPECT_EQ(form->Text2->toPlainText(), "shown text");
    EXPECT_TRUE(env.prompts.messages.empty());
}

// A move over the list resets a custom pointer to default. While busy, the busy pointer stays
// until EndBusy restores the default.
TEST_F(DocListTest, MovingOverTheListResetsThePointerUnlessBusy) {
    Fill({"A"});
    form->SetMousePointer(Pointer::Custom);
    QTest::mouseMove(View(), RowCenter(1) + QPoint(7, 1));
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
    form->BeginBusy();
    QTest::mouseMove(View(), RowCenter(1) + QPoint(3, 0));
    EXPECT_EQ(form->MousePointer(), Pointer::Busy);
    form->EndBusy();
    EXPECT_EQ(form->MousePointer(), Pointer::Default);
}

// AddRows keeps 10000 rows in order, and the later AddRow appends its duplicate at the end instead
// of merging it.
TEST_F(DocListTest, AddingTenThousandRowsKeepsThemInOrder) {
    QStringList rows;
    for (int i = 0; i < 10000; ++i) {
        rows << QStringLiteral("/b/%1.epub").arg(i);
    }
    form->AddRows(rows);
    form->AddRow("/b/0.epub");
    EXPECT_EQ(form->RowCount(), 10001);
    EXPECT_EQ(form->RowText(1), "/b/0.epub");
    EXPECT_EQ(form->RowText(10000), "/b/9999.epub");
    EXPECT_EQ(form->RowText(10001), "/b/0.epub");
}

}  // namespace
