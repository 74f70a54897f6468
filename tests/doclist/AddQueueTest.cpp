/*
 * Checks AddQueue, which turns queued items into rows on a worker, only through its signals:
 * Collector gathers the RowsReady batches and JobFinished ids, and one test also listens to
 * ScanFailed. Each test enqueues one or more jobs, each a list of AddItem entries, then polls
 * PendingJobs until it reaches zero before checking what arrived. The tests pin down four
 * behaviours: order across jobs; that CancelAll stops delivery at once and frees the worker; that
 * a big scan arrives in more than one batch; and that a scan failure holds the scan until its
 * handler returns. A table at the end checks DragScrollRow's edge rule.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QThread>

#include "TreeFixture.h"
#include "doclist/AddQueue.h"
#include "doclist/DragScroll.h"
#include "support/QtPrint.h"
#include "support/TestEnv.h"

namespace {

// Records every RowsReady batch in arrival order, with a count of batches, and every finished job
// id in the order reported.
struct Collector {
    explicit Collector(AddQueue& queue) {
        QObject::connect(&queue, &AddQueue::RowsReady, [this](const QStringList& r) {
            rows << r;
            ++batches;
        });
        QObject::connect(&queue, &AddQueue::JobFinished, [this](quint64 id) { finished << id; });
    }
    QStringList rows;
    int batches = 0;
    QList<quint64> finished;
};

// A Row item is kept exactly as typed, doubled slash included. A dropped folder gives its files
// whatever their extension. A dropped file and a missing path are kept as they are. The second
// job's epub-only scan of f finds nothing, yet it still reports finished, after the first.
TEST(AddQueue, JobsDeliverTheirRowsInOrder) {
    Tree t;
    t.File("f/one.txt");
    const QString file = t.File("lone.pdf");
    AddQueue queue;
    Collector c(queue);
    const quint64 first = queue.Enqueue({{AddItem::Kind::Row, "/as/typed//x.epub", {}},
                                         {AddItem::Kind::Dropped, t.Path("f"), {}},
                                         {AddItem::Kind::Dropped, file, {}},
                                         {AddItem::Kind::Dropped, "/no/such/file", {}}});
    const quint64 second =
        queue.Enqueue({{AddItem::Kind::FolderFiles, t.Path("f"), QStringLiteral("*.epub")}});
    ASSERT_TRUE(WaitUntil([&] { return queue.PendingJobs() == 0; }));
    EXPECT_EQ(c.rows,
              QStringList({"/as/typed//x.epub", t.Path("f/one.txt"), file, "/no/such/file"}));
    EXPECT_EQ(c.finished, QList<quint64>({first, second}));
}

// 300 nested folders give the scan enough work for CancelAll to find it running.
TEST(AddQueue, CancelEndsTheScanAndDeliversNothingMore) {
    Tree t;
    for (int i = 0; i < 300; ++i) {
        t.File(QStringLiteral("d%1/e%1/book.epub").arg(i));
    }
    AddQueue queue;
    Collector c(queue);
    queue.Enqueue({{AddItem::Kind::FolderFiles, t.Root(), QStringLiteral("*.epub")}});
    // CancelAll must leave no pending job as soon as it returns, without any waiting.
    queue.CancelAll();
    EXPECT_EQ(queue.PendingJobs(), 0);
    // Rows that came before the cancel are counted here; no more of the old scan may arrive, so
    // the one later row has to be the new job's.
    const qsizetype before = c.rows.size();
    // The worker is free again: a new job runs to its end at once.
    queue.Enqueue({{AddItem::Kind::Row, "/after.epub", {}}});
    ASSERT_TRUE(WaitUntil([&] { return queue.PendingJobs() == 0; }));
    EXPECT_EQ(c.rows.size(), before + 1);
    EXPECT_EQ(c.rows.last(), "/after.epub");
    // Only the new job reports finished: the cancelled job never emits JobFinished.
    EXPECT_EQ(c.finished.size(), 1);
}

// 4800 files in 40 folders, with a 30 s wait for the size; more than one RowsReady batch is
// required, so a big scan delivers its rows in parts.
TEST(AddQueue, LargeTreesArriveInSeveralBatches) {
    Tree t;
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 120; ++j) {
            t.File(QStringLiteral("d%1/f%2.epub").arg(i).arg(j));
        }
    }
    AddQueue queue;
    Collector c(queue);
    queue.Enqueue({{AddItem::Kind::FolderFiles, t.Root(), QStringLiteral("*.epub")}});
    ASSERT_TRUE(WaitUntil([&] { return queue.PendingJobs() == 0; }, 30000));
    EXPECT_EQ(c.rows.size(), 40 * 120);
    EXPECT_GT(c.batches, 1);
}

// The limit is tightened before the job so the first scan fails, and lifted inside the ScanFailed
// handler. The handler records the reported line and the row count, then checks that no rows
// arrive during its 100 ms sleep.
TEST(AddQueue, AScanFailureWaitsForItsReportThenGoesOn) {
    Tree t;
    t.File("a/x.epub");
    t.File("b/y.epub");
    AddQueue queue;
    Collector c(queue);
    DescriptorLimit limit;
    std::vector<int> lines;
    qsizetype rowsAtReport = -1;
    QObject::connect(&queue, &AddQueue::ScanFailed, [&](const VbError&, int line) {
        lines.push_back(line);
        rowsAtReport = c.rows.size();
        // The scan stands still while the report is open.
        QThread::msleep(100);
        EXPECT_EQ(c.rows.size(), rowsAtReport);
        limit.Lift();
    });
    ASSERT_TRUE(limit.Tighten());
    queue.Enqueue({{AddItem::Kind::FolderFiles, t.Root(), QStringLiteral("*.epub")},
                   {AddItem::Kind::FolderFiles, t.Path("b"), QStringLiteral("*.epub")}});
    // The limit is lifted again after the wait, so a wait that timed out does not leave it tight.
    const bool done = WaitUntil([&] { return queue.PendingJobs() == 0; });
    limit.Lift();
    ASSERT_TRUE(done);
    // Exactly one failure is reported, with no rows before it. Folder b, the second item, still
    // yields y.epub, while a/x.epub from the failed first scan never arrives.
    ASSERT_EQ(lines, std::vector<int>({106}));
    EXPECT_EQ(rowsAtReport, 0);
    // After the report the rest of the job ran.
    EXPECT_EQ(c.rows, QStringList({t.Path("b/y.epub")}));
}

// With a 60-pixel list and an 18-pixel edge, y=42 (60−18) already scrolls down and y=41 does not.
// Indexes count from 1, so index 1 has no row above and index equal to rows has none below; 0
// means no scroll.
TEST(DragScrollRow, NearTheEdgesOfTheListOnly) {
    const struct {
        int y, height, edge, index, rows, expected;
    } cases[] = {
        {2, 60, 18, 5, 10, 4},    // top edge: the row above
        {2, 60, 18, 1, 10, 0},    // nothing above the first row
        {30, 60, 18, 5, 10, 0},   // middle of the list: no scroll
        {50, 60, 18, 5, 10, 6},   // bottom edge: the row below
        {50, 60, 18, 10, 10, 0},  // nothing below the last row
        {42, 60, 18, 5, 10, 6},   // exactly at the edge counts
        {41, 60, 18, 5, 10, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DragScrollRow(c.y, c.height, c.edge, c.index, c.rows), c.expected)
            << "y=" << c.y << " index=" << c.index;
    }
}

}  // namespace
