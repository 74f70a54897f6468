// Scanning a large tree through "Add All EPUB Files In Folder" against `find -iname` on
// the same tree, and adding many rows at once. Prints times and ratios; asserts nothing.
//
// Usage: bench_doclist [folders=10000] [files=100000] [epubs=1000]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "BenchSupport.h"
#include "app/AppContext.h"
#include "app/Prompts.h"
#include "app/SettingsStore.h"
#include "doclist/FolderScan.h"
#include "ui/Form1.h"

namespace {

// 100 top folders, each holding folders/100 - 1 sub-folders; files spread evenly, every
// (files/epubs)-th of them an EPUB.
void MakeTree(const QByteArray& root, int folders, int files, int epubs) {
    const int top = 100;
    // With the default 10000 folders this gives 99 sub-folders under each of the 100 top folders,
    // so 100 + 9900 = 10000 leaves; any count below 200 still gives one sub-folder each.
    const int perTop = std::max(1, folders / top - 1);
    std::vector<QByteArray> leaves;
    for (int i = 0; i < top; ++i) {
        const QByteArray t = root + "/t" + QByteArray::number(i);
        ::mkdir(t.constData(), 0755);
        leaves.push_back(t);
        for (int j = 0; j < perTop; ++j) {
            const QByteArray s = t + "/s" + QByteArray::number(j);
            ::mkdir(s.constData(), 0755);
            leaves.push_back(s);
        }
    }
    // Every (files/epubs)-th file gets an EPUB name: 100000 / 1000 = 100, so k = 0, 100, 200, …
    // and 1000 EPUBs; both divisors are clamped to 1 so zero or tiny arguments never divide by
    // zero.
    const int every = std::max(1, files / std::max(1, epubs));
    for (int k = 0; k < files; ++k) {
        // Files go round-robin over the top folders and sub-folders, so file k lands in leaves[k %
        // leaves.size()] and each folder holds about files / leaves files.
        const QByteArray& dir = leaves[static_cast<size_t>(k) % leaves.size()];
        const QByteArray name = dir + "/f" + QByteArray::number(k) +
                                (k % every == 0 ? (k % 2 ? ".EPUB" : ".epub") : ".txt");
        // Only an empty file is needed for a name to be matched, so nothing is written; a failed
        // open just leaves that file out.
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // The + 1 counts the root itself beside the leaves.
    std::printf("tree: %zu folders, %d files\n", leaves.size() + 1, files);
}

double TimeFind(const QString& root, qsizetype& found) {
    QElapsedTimer t;
    t.start();
    QProcess find;
    // The time includes starting the find process, as it would for anyone running it by hand.
    find.start(QStringLiteral("find"), {root, QStringLiteral("-iname"), QStringLiteral("*.epub")});
    find.waitForFinished(-1);
    const QByteArray out = find.readAllStandardOutput();
    // find prints one path per line, so the newline count is the number of matches.
    found = out.count('\n');
    return t.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // An offscreen platform is forced only when none is set, so the bench runs without a display
    // unless told otherwise.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                    : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // atoi turns a non-numeric argument into 0, which MakeTree's clamps then absorb.
    const int folders = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int epubs = argc > 3 ? std::atoi(argv[3]) : 1000;

    QTemporaryDir dir;
    QTemporaryDir config;
    const QString root = dir.path() + "/tree";
    ::mkdir(QFile::encodeName(root).constData(), 0755);
    MakeTree(QFile::encodeName(root), folders, files, epubs);

    BenchPrompts prompts;
    // The folder the click asks for is answered with the generated tree root.
    prompts.folderAnswer = root;
    SettingsStore settings(config.path());
    AppContext ctx(prompts, settings);
    Form1 form(ctx);
    form.show();

    // Warm the cache for both sides alike.
    qsizetype findCount = 0;
    // This first run only fills the file-system cache; its time is dropped so neither side gets a
    // cold start.
    TimeFind(root, findCount);

    // Each figure keeps the minimum of the three runs, so they start far above any real time.
    double bestFind = 1e18;
    double bestOurs = 1e18;
    double bestBare = 1e18;
    qint64 worstStall = 0;
    int rows = 0;
    for (int run = 0; run < 3; ++run) {
        bestFind = std::min(bestFind, TimeFind(root, findCount));

        // The folder-files step alone, on this thread, without the window.
        QElapsedTimer bare;
        bare.start();
        qsizetype bareRows = 0;
        // The callback only counts names, so this times the walk and matching without building any
        // rows.
        AddFolderFiles(root, QStringLiteral("*.epub"), {}, [&](const QString&) { ++bareRows; });
        bestBare = std::min(bestBare, bare.nsecsElapsed() / 1e6);

        form.ClearRows();
        QElapsedTimer beat;
        qint64 stall = 0;
        QTimer tick;
        // The timer fires every 5 ms when the loop is free; the longest gap between firings,
        // interval included, is the worst stall during the scan.
        QObject::connect(&tick, &QTimer::timeout, [&] { stall = std::max(stall, beat.restart()); });
        QElapsedTimer t;
        t.start();
        beat.start();
        tick.start(5);
        form.PushButton1_Click();
        // An idle window sleeps in its event loop; so does this one between checks.
        QEventLoop loop;
        QTimer done;
        // Polling every 1 ms for no pending additions ends the wait once the form has added every
        // row, so the time covers all rows, not just the click.
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (form.PendingAdditions() == 0) {
                loop.quit();
            }
        });
        done.start(1);
        loop.exec();
        const double ours = t.nsecsElapsed() / 1e6;
        tick.stop();
        rows = form.RowCount();
        bestOurs = std::min(bestOurs, ours);
        worstStall = std::max(worstStall, stall);
    }
    std::printf("find -iname '*.epub': %.1f ms (%lld matches)\n", bestFind,
                static_cast<long long>(findCount));
    std::printf("Add All EPUB Files In Folder: %.1f ms (%d rows)\n", bestOurs, rows);
    // Both ratios use the best of three runs on each side.
    std::printf("ratio scan / find: %.2f (goal: at most 2.00)\n", bestOurs / bestFind);
    std::printf("folder-files step alone: %.1f ms, ratio %.2f\n", bestBare, bestBare / bestFind);
    std::printf("longest pause of the event loop during the scan: %lld ms\n",
                static_cast<long long>(worstStall));

    QStringList many;
    for (int i = 0; i < 10000; ++i) {
        many << QStringLiteral("/books/shelf %1/book %1.epub").arg(i);
    }
    form.ClearRows();
    QElapsedTimer t;
    t.start();
    form.AddRows(many);
    // Letting queued events run makes any deferred row work count in the time.
    QCoreApplication::processEvents();
    const double batch = t.nsecsElapsed() / 1e6;
    form.ClearRows();
    // The rows were cleared first, so the one-by-one add starts from the same empty table as the
    // batch.
    t.restart();
    for (const QString& path : many) {
        form.AddRow(path);
    }
    QCoreApplication::processEvents();
    const double single = t.nsecsElapsed() / 1e6;
    std::printf("adding 10,000 rows: %.1f ms in one batch, %.1f ms one by one\n", batch, single);
    // Dividing milliseconds by 1000 gives the share of one second used; 250 ms prints as 0.250.
    std::printf("ratio against the 1 s budget: %.3f (batch), %.3f (one by one)\n", batch / 1000.0,
                single / 1000.0);
    return 0;
}
