// Times a second click on a book against its first click, in the same run: the first
// converts the book, the second is served from the text cache (goal: ratio <= 0.1).
// Each round gives the book a new modification time, so its first click converts again.
// Run: QT_QPA_PLATFORM=offscreen build/bench/text_cache/bench_text_cache

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "ui/Form1.h"
#include "ui/TextPane.h"

namespace {

// A book of `chapters` chapters, each a heading and twenty paragraphs, packed with zip.
QString MakeBook(const QString& folder, int chapters) {
    // The book is written as loose files under folder/book and then zipped. Each chapter count
    // gets its own folder, so the smaller books stay intact.
    const QString root = folder + "/book";
    QDir().mkpath(root + "/META-INF");
    // Paths are relative to root, and subfolders must already exist, which is why META-INF is
    // created first.
    auto write = [&](const QString& name, const QString& text) {
        QFile f(root + "/" + name);
        f.open(QIODevice::WriteOnly);
        f.write(text.toUtf8());
    };
    write("mimetype", "application/epub+zip");
    write("META-INF/container.xml",
          "<?xml version=\"1.0\"?><container version=\"1.0\" "
          "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
          "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>"
          "</rootfiles></container>");
    const QString para = QString::fromUtf8(
        "<p>The ferry left at dawn with nine passengers, a crate of pears and a sleeping dog; "
        "nobody on board knew the river would rise before noon.</p><p>Le passeur partit à "
        "l’aube avec neuf passagers.</p>");
    QString manifest;
    QString spine;
    // Chapter ids run c1 to cN and match between the manifest and the spine. The spine order is
    // the reading order, so chapters=2 gives c1 then c2.
    for (int c = 1; c <= chapters; ++c) {
        manifest += QString(
                        "<item id=\"c%1\" href=\"c%1.xhtml\" "
                        "media-type=\"application/xhtml+xml\"/>")
                        .arg(c);
        spine += QString("<itemref idref=\"c%1\"/>").arg(c);
        write(QString("c%1.xhtml").arg(c),
              "<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
              "<title>c</title></head><body><h1>Chapter " +
                  QString::number(c) + "</h1>" + para.repeated(20) + "</body></html>");
    }
    write("content.opf",
          "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
          "version=\"2.0\" unique-identifier=\"u\"><metadata "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"u\">b"
          "</dc:identifier><dc:title>Bench</dc:title><dc:language>en</dc:language>"
          "</metadata><manifest>" +
              manifest + "</manifest><spine>" + spine + "</spine></package>");
    const QString book = folder + "/bench book.epub";
    QProcess zip;
    zip.setWorkingDirectory(root);
    // The first zip call adds mimetype alone, uncompressed (-0) and without extra attributes (-X),
    // so that it becomes the archive's first entry as EPUB requires. The second call adds
    // everything else recursively and excludes mimetype so it is not added twice.
    zip.start("zip", {"-q", "-X", "-0", book, "mimetype"});
    zip.waitForFinished();
    zip.start("zip", {"-q", "-X", "-r", book, ".", "-x", "mimetype"});
    zip.waitForFinished();
    return book;
}

}  // namespace

int main(int argc, char** argv) {
    // Defaults to the offscreen platform unless one is already set.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    // Files the application writes to its temporary and cache locations land inside the temporary
    // folder. Each run therefore starts with nothing cached, and the folder is deleted when dir
    // goes out of scope.
    qputenv("TEMP", (dir.path() + "/tmp").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toLocal8Bit());
    QDir().mkpath(dir.path() + "/tmp");
    BenchPrompts prompts;
    SettingsStore settings(dir.path() + "/config");
    AppContext ctx(prompts, settings);
    // A constant replaces random numbers, so every run draws the same values.
    ctx.SetRandom([] { return 0.5; });
    Form1 form(ctx);
    form.Form_Load();
    form.show();
    // This waits without a timeout for the first paint. Start-up itself is not measured here.
    WaitWithEvents([&] { return !form.FirstPaintPending; });

    for (const int chapters : {10, 80, 400}) {
        const QString book = MakeBook(dir.path() + "/" + QString::number(chapters), chapters);
        // Clearing the pane first means each click fills it anew. The timing ends only when the
        // text work has stopped, and it includes the 1 ms sleeps of the polling loop.
        auto clickMs = [&] {
            form.Text2->clear();
            QElapsedTimer t;
            t.start();
            form.ShowBookText(book);
            WaitWithEvents([&] { return !form.TextWorkRunning(); });
            return t.nsecsElapsed() / 1e6;
        };
        std::vector<double> first;
        std::vector<double> second;
        std::vector<double> ratios;
        for (int round = 0; round < 5; ++round) {
            // A new modification time: the book counts as changed and is converted again.
            QFile f(book);
            f.open(QIODevice::ReadWrite);
            // The time moves back by round + 1 seconds (round 0 gives now − 1 s, round 4 gives now
            // − 5 s). Each round therefore differs from the last, and the first click has to
            // convert.
            f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-round - 1),
                          QFileDevice::FileModificationTime);
            // The file is closed before the clicks so the book is not held open while it is read.
            f.close();
            first.push_back(clickMs());
            second.push_back(clickMs());
            // Each second click is divided by its own first click, and the median of these ratios
            // is reported. This keeps drift between rounds out of the ratio.
            ratios.push_back(second.back() / first.back());
        }
        // The character count is whatever is in the pane after the last second click.
        std::printf(
            "%d chapters (%lld characters): first click %.0f ms, second click %.1f ms "
            "(medians), ratio %.3f (median of %zu pairs; goal <= 0.1)\n",
            chapters, static_cast<long long>(form.Text2->TextLength()), Median(first),
            Median(second), Median(ratios), ratios.size());
    }
    return 0;
}
