// Times the text acquisition paths against baselines measured in the same run:
//   book click to text in the pane    vs  calibre's ebook-convert alone on the same book
//   a 10 MB text file into the pane   vs  reading the same file into memory (goal: < 1 s)
//   start-up until unpacked and ready vs  the 0.5 s goal
//   unpacking a 100 MB archive        vs  unzip -q on the same archive
// Run: QT_QPA_PLATFORM=offscreen build/bench/text_acquisition/bench_text_acquisition

#include <zip.h>
#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "BenchSupport.h"
#include "app/AppContext.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "text/EpubText.h"
#include "text/TextFiles.h"
#include "text/ToolSet.h"
#include "ui/Form1.h"
#include "unzip/cUnzip.h"

namespace {

void AddBuffer(zip_t* z, const QString& name, const QByteArray& data, bool store = false) {
    void* copy = malloc(static_cast<size_t>(data.size()) + 1);
    memcpy(copy, data.constData(), static_cast<size_t>(data.size()));
    zip_source_t* src = zip_source_buffer(z, copy, static_cast<zip_uint64_t>(data.size()), 1);
    const zip_int64_t i = zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE);
    if (store) {
        zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
}

QString MakeBook(const QString& path, int chapters) {
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    AddBuffer(z, "mimetype", "application/epub+zip", true);
    AddBuffer(z, "META-INF/container.xml",
              "<?xml version=\"1.0\"?><container version=\"1.0\" "
              "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\"><rootfiles><rootfile "
              "full-path=\"content.opf\" media-type=\"application/oebps-package+xml\"/>"
              "</rootfiles></container>");
    QString manifest;
    QString spine;
    // English with a French and a Russian paragraph: letters beyond ASCII all the way.
    const QString para = QString::fromUtf8(
        "<p>The ferry left at dawn with nine passengers, a crate of pears and a sleeping dog; "
        "nobody on board knew the river would rise before noon.</p><p>Le passeur partit à "
        "l’aube avec neuf passagers, une caisse de poires et un chien endormi.</p><p>Паром "
        "ушёл на рассвете с девятью пассажирами.</p>");
    for (int c = 1; c <= chapters; ++c) {
        manifest += QString(
                        "<item id=\"c%1\" href=\"c%1.xhtml\" "
                        "media-type=\"application/xhtml+xml\"/>")
                        .arg(c);
        spine += QString("<itemref idref=\"c%1\"/>").arg(c);
        AddBuffer(z, QString("c%1.xhtml").arg(c),
                  ("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head>"
                   "<title>c</title></head><body><h1>Chapter " +
                   QString::number(c) + "</h1>" + para.repeated(20) + "</body></html>")
                      .toUtf8());
    }
    AddBuffer(z, "content.opf",
              ("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" "
               "version=\"2.0\" unique-identifier=\"u\"><metadata "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:identifier id=\"u\">b"
               "</dc:identifier><dc:title>Bench</dc:title><dc:language>en</dc:language>"
               "</metadata><manifest>" +
               manifest + "</manifest><spine>" + spine + "</spine></package>")
                  .toUtf8());
    zip_close(z);
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("TEMP", (dir.path() + "/tmp").toLocal8Bit());
    qputenv("XDG_CACHE_HOME", (dir.path() + "/cache").toLocal8Bit());
    QDir().mkpath(dir.path() + "/tmp");
    BenchPrompts prompts;
    SettingsStore settings(dir.path() + "/config");
    AppContext ctx(prompts, settings);
    ctx.SetRandom([] { return 0.5; });

    // Start-up until the tool set is unpacked and the window ready.
    QElapsedTimer t;
    t.start();
    Form1 form(ctx);
    form.Form_Load();
    form.show();
    WaitWithEvents([&] { return !form.FirstPaintPending; });
    const double startMs = t.nsecsElapsed() / 1e6;
    std::printf("start-up to unpacked window: %.1f ms (goal 500 ms, ratio %.2f)\n", startMs,
                startMs / 500.0);

    // Book click to text in the pane versus the converter alone.
    const QString book = MakeBook(dir.path() + "/bench book.epub", 80);
    // Alternating runs. The converter's own time varies by a fifth from run to run on a
    // shared machine, more than our part of the click takes, so each click is set against
    // the converter run just before it and the median of those ratios is reported.
    QElapsedTimer b;
    std::vector<double> alone;
    std::vector<double> click;
    std::vector<double> ratios;
    for (int round = 0; round < 7; ++round) {
        alone.push_back(RunQuietlyMs("ebook-convert", {book, dir.path() + "/alone.txt"}));
        form.Text2->clear();
        {
            // A new modification time: the click converts rather than using the text cache.
            QFile f(book);
            f.open(QIODevice::ReadWrite);
            f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-round - 1),
                          QFileDevice::FileModificationTime);
        }
        b.restart();
        form.ShowBookText(book);
        WaitWithEvents([&] { return !form.TextWorkRunning(); });
        click.push_back(b.nsecsElapsed() / 1e6);
        ratios.push_back(click.back() / alone.back());
    }
    const double aloneMs = Median(alone);
    const double clickMs = Median(click);
    b.restart();
    const QStringList blocks = ReadUtf8TextBlocks(dir.path() + "/alone.txt");
    const double readBlocksMs = b.nsecsElapsed() / 1e6;
    b.restart();
    const QString cleaned = CleanConvertedBlocks(blocks);
    const double cleanMs = b.nsecsElapsed() / 1e6;
    b.restart();
    form.Text2->setPlainText(cleaned);
    QCoreApplication::processEvents();
    const double setMs = b.nsecsElapsed() / 1e6;
    const double launcherMs =
        RunQuietlyMs(ctx.TempFolder() + "/calibre/ebook-convert", {"--version"});
    const double directMs = RunQuietlyMs("ebook-convert", {"--version"});
    std::printf(
        "  parts: read %.0f ms, clean %.0f ms, into the pane %.0f ms, launcher %.0f ms vs "
        "direct %.0f ms\n",
        readBlocksMs, cleanMs, setMs, launcherMs, directMs);
    std::printf(
        "book click to pane: %.0f ms, ebook-convert alone: %.0f ms (medians), ratio %.3f "
        "(median of %zu pairs; goal <= 1.1), %lld characters\n",
        clickMs, aloneMs, Median(ratios), ratios.size(),
        static_cast<long long>(form.Text2->toPlainText().size()));

    // A 10 MB text file into the pane versus reading it: a file of plain ASCII, one in UTF-8
    // (checked whole, then decoded) and one in the single-byte page (checked until its first
    // byte that is not UTF-8).
    const struct {
        const char* name;
        QByteArray line;
        bool utf8;
    } files[] = {
        {"ASCII", "A line of an ordinary long text file, with words and commas.\r\n", true},
        {"UTF-8", "Une ligne d’un long texte ordinaire, avec des mots — Größe, ёлка.\r\n", true},
        {"ISO-8859-1", "Une ligne d'un long texte ordinaire, \xE0 la fa\xE7on de No\xEBl.\r\n",
         false},
    };
    for (const auto& file : files) {
        QByteArray text;
        while (text.size() < 10 * 1024 * 1024) {
            text += file.line;
        }
        const QString textFile = dir.path() + "/ten.txt";
        {
            QFile f(textFile);
            f.open(QIODevice::WriteOnly);
            f.write(text);
        }
        b.restart();
        {
            QFile f(textFile);
            f.open(QIODevice::ReadOnly);
            const QByteArray bytes = f.readAll();
            const QString s = file.utf8 ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
            Q_UNUSED(s);
        }
        const double readMs = b.nsecsElapsed() / 1e6;
        prompts.openAnswer = textFile;
        b.restart();
        form.PushButton4_Click();
        QCoreApplication::processEvents();
        const double paneMs = b.nsecsElapsed() / 1e6;
        std::printf(
            "10 MB %s file into the pane: %.0f ms (goal < 1000 ms), plain read: %.0f ms, "
            "ratio %.1f\n",
            file.name, paneMs, readMs, paneMs / readMs);
    }

    // Unpacking 100 MB: our layer versus unzip -q.
    const QString zipPath = dir.path() + "/big.zip";
    {
        int err = 0;
        zip_t* z =
            zip_open(QFile::encodeName(zipPath).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        QRandomGenerator rng(7);
        for (int i = 0; i < 50; ++i) {
            QByteArray data(2 * 1024 * 1024, 0);
            if (i % 2 == 0) {
                for (char& c : data) {
                    c = static_cast<char>(rng.bounded(256));
                }
            } else {
                data = files[0].line.repeated(data.size() / files[0].line.size());
            }
            AddBuffer(z, QString("d%1/f%2.bin").arg(i % 5).arg(i), data, i % 2 == 0);
        }
        zip_close(z);
    }
    const double unzipMs =
        RunQuietlyMs("unzip", {"-q", "-o", zipPath, "-d", dir.path() + "/by-unzip"});
    b.restart();
    cUnzip u;
    u.SetZipFile(zipPath);
    u.SetUseFolderNames(true);
    u.SetUnzipFolder(dir.path() + "/by-ours");
    const bool ok = u.Unzip();
    const double oursMs = b.nsecsElapsed() / 1e6;
    qint64 bytes = 0;
    for (int i = 0; i < 50; ++i) {
        bytes += QFileInfo(dir.path() + QString("/by-ours/d%1/f%2.bin").arg(i % 5).arg(i)).size();
    }
    std::printf("unpacked %s, %lld bytes\n", ok ? "fine" : "with errors",
                static_cast<long long>(bytes));
    std::printf(
        "unpacking 100 MB: ours %.0f ms, unzip -q %.0f ms, throughput ratio %.2f "
        "(goal >= 0.8)\n",
        oursMs, unzipMs, unzipMs / oursMs);
    bool closed = form.close();
    Q_UNUSED(closed);
    return 0;
}
