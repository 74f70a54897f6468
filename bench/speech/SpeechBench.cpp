// Speech benchmarks; each prints its figure beside a baseline measured in the same run.
// Needs a sound server (a null sink will do) for the reading figures.

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <utility>

#include "BenchSupport.h"
#include "app/AppContext.h"
#include "app/SettingsStore.h"
#include "speech/ReadingPosition.h"
#include "speech/Speak.h"
#include "speech/Voice.h"
#include "text/TextCleaning.h"
#include "ui/Form1.h"
#include "ui/ReadingHighlight.h"

namespace {

const QString kSentence = QStringLiteral(
    "It was the best of times, it was the worst of times; it was the age of wisdom. Wasn't it? ");

// French, German, Russian and Greek with typographic quotes and apostrophes.
const QString kManyScripts = QString::fromUtf8(
    "«Quatrième édition», l’été à Noël — Größe und Straße… Съешь же ещё этих мягких булок. "
    "Γαζέες καὶ μυρτιὲς δὲν θὰ βρῶ. ");

QString TextOf(qsizetype size, const QString& sentence = kSentence) {
    QString text;
    text.reserve(size + sentence.size());
    while (text.size() < size) {
        text += sentence;
    }
    text.truncate(size);
    return text;
}

qint64 NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long ResidentKb(const char* field) {
    QFile status("/proc/self/status");
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toLong();
        }
    }
    return 0;
}

// The baseline: cleaning of the single-byte page only, a table look-up per character (it
// turns every letter beyond A-Z into spaces, which the cleaning measured here keeps).
QString CleanSingleBytePage(const QString& text) {
    static const auto kept = [] {
        std::array<bool, 256> k{};
        for (int c = 0; c < 128; ++c) {
            k[c] = QChar(c).isLetterOrNumber() || QStringLiteral(" !,.;?").contains(QChar(c));
        }
        return k;
    }();
    QString out = text;
    QChar* d = out.data();
    for (qsizetype i = 0, n = out.size(); i < n; ++i) {
        const char16_t c = d[i].unicode();
        if (c < 256 && !kept[c]) {
            d[i] = QChar(' ');
        }
    }
    return out;
}

// The longest time the window's event loop went without running a 5 ms timer while it
// ran for ms milliseconds with `work` started at its first turn, less the timer's own
// interval: how long the window was unresponsive at worst.
double LongestPauseMs(int ms, const std::function<void()>& work) {
    QEventLoop loop;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    beat.setInterval(5);
    qint64 last = 0;
    qint64 longest = 0;
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = NowNs();
        if (last != 0) {
            longest = std::max(longest, now - last);
        }
        last = now;
    });
    beat.start();
    QTimer::singleShot(0, [&] {
        last = NowNs();
        if (work) {
            work();
        }
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return std::max<qint64>(longest - 5'000'000, 0) / 1e6;
}

double FirstAudioMs(Form1& form, const QString& text) {
    form.Text2->setPlainText(text);
    const qint64 start = NowNs();
    form.PushButton2->click();
    WaitWithEvents([] { return ReadingVoice() && ReadingVoice()->FirstAudioNs() != 0; }, 10000);
    const double ms = ReadingVoice() ? (ReadingVoice()->FirstAudioNs() - start) / 1e6 : -1;
    form.ReleaseReadingVoice();
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("TEMP", home.path().toLocal8Bit());
    BenchPrompts prompts;
    SettingsStore settings(home.path() + "/config");
    AppContext ctx(prompts, settings);
    Form1 form(ctx);
    if (!form.Form_Load()) {
        return 1;
    }
    form.Combo1->setCurrentIndex(-1);

    // 1. Click to first audio buffer.
    FirstAudioMs(form, TextOf(1000));  // warm the engine and the sound server
    const double small = FirstAudioMs(form, TextOf(1024));
    const double large = FirstAudioMs(form, TextOf(1024 * 1024));
    std::printf("first audio: 1 KB %.1f ms, 1 MB %.1f ms (ratio %.2f; goal <= 150 ms)\n", small,
                large, large / small);

    // 5. The window while reading 10 MB aloud with the spoken word marked: the longest
    // event-loop pause, the click included, from the start and from a cursor deep inside
    // (which scrolls there), against the same loop with nothing to do.
    {
        form.show();
        form.Text2->setPlainText(TextOf(10 * 1024 * 1024));
        const double idle = LongestPauseMs(3000, {});
        const double fromStart = LongestPauseMs(5000, [&] { form.PushButton2->click(); });
        const int words =
            form.Highlight().Position() ? form.Highlight().Position()->WordCount() : 0;
        form.ReleaseReadingVoice();
        form.PushButton2->setText(QStringLiteral("Start Reading Aloud"));
        QTextCursor cursor = form.Text2->textCursor();
        cursor.setPosition(form.Text2->DocumentPosition(7 * 1024 * 1024));
        form.Text2->setTextCursor(cursor);
        const double fromCursor = LongestPauseMs(5000, [&] { form.PushButton2->click(); });
        form.ReleaseReadingVoice();
        form.PushButton2->setText(QStringLiteral("Start Reading Aloud"));
        std::printf(
            "reading 10 MB aloud, word marked: longest event-loop pause %.1f ms from the start, "
            "%.1f ms from a cursor at 7 MB; idle loop %.1f ms (ratio %.1f; goal <= 50 ms; %d "
            "words marked)\n",
            fromStart, fromCursor, idle, std::max(fromStart, fromCursor) / std::max(idle, 0.1),
            words);
        form.Text2->clear();
        form.hide();
    }

    // 4. Resident memory while reading 10 MB aloud.
    const long before = ResidentKb("VmRSS:");
    form.Text2->setPlainText(TextOf(10 * 1024 * 1024));
    const long inPane = ResidentKb("VmRSS:");
    form.PushButton2->click();
    WaitWithEvents([] { return false; }, 5000);
    const long during = ResidentKb("VmRSS:");
    const long peak = ResidentKb("VmHWM:");
    form.ReleaseReadingVoice();
    std::printf(
        "reading 10 MB aloud: resident %ld MB (before the text %ld MB, with the text in the "
        "pane %ld MB, peak %ld MB; goal < 300 MB)\n",
        during / 1024, before / 1024, inPane / 1024, peak / 1024);
    QElapsedTimer t;
    {
        // 2. Cleaning speed against the single-byte table, on English and on text of many
        // scripts; and lower case with cleaning, as every speaking path does.
        for (const auto& [name, sentence] :
             {std::pair{"English", kSentence}, std::pair{"many scripts", kManyScripts}}) {
            const QString dirty = TextOf(20 * 1024 * 1024, sentence);
            t.start();
            const QString ours = CleanTextForSpeech(dirty);
            const double oursMs = t.nsecsElapsed() / 1e6;
            t.restart();
            const QString base = CleanSingleBytePage(dirty);
            const double baseMs = t.nsecsElapsed() / 1e6;
            t.restart();
            const QString spoken = TextForSpeech(dirty);
            const double spokenMs = t.nsecsElapsed() / 1e6;
            const double mb = dirty.size() / (1024.0 * 1024.0);
            std::printf(
                "cleaning %s: %.0f MB/s, single-byte table %.0f MB/s (time ratio %.2f), with "
                "lower case %.0f MB/s; length kept: %s; goal >= 200 MB/s\n",
                name, mb / (oursMs / 1000), mb / (baseMs / 1000), oursMs / baseMs,
                mb / (spokenMs / 1000),
                ours.size() == dirty.size() && spoken.size() == dirty.size() ? "yes" : "NO");
        }

        // 3. WAV rendering against the espeak-ng command line, same text and settings.
        const QString chunk = home.path() + "/chunk.txt";
        {
            QFile f(chunk);
            f.open(QIODevice::WriteOnly);
            f.write(TextForSpeech(TextOf(200000)).toUtf8());
        }
        t.restart();
        SaveToWAV(chunk, home.path() + "/ours.wav", {-1, 100, 0});
        const double oursMs = t.nsecsElapsed() / 1e6;
        const double cliMs = RunQuietlyMs("espeak-ng", {"-v", "en", "-s", "175", "-a", "100", "-w",
                                                        home.path() + "/cli.wav", "-f", chunk});
        std::printf(
            "rendering 200,000 characters: %.0f ms, espeak-ng command line %.0f ms "
            "(throughput ratio %.2f; goal >= 0.9)\n",
            oursMs, cliMs, cliMs / oursMs);
    }
    form.close();
    return 0;
}
