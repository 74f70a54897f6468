// The export's progress and time left, driven by recorded stage timings: a small model of
// the export (one renderer that starts a chunk only when no finished WAV waits, encoders
// that take the WAVs in order) tells the meter what happens, second by second, and each
// time left it shows is held against the time that was really left.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "export/TimeLeft.h"

namespace {

using Clock = ProgressMeter::Clock;

struct Scenario {
    std::string name;
    std::vector<std::vector<qint64>> books;  // each book's chunks, in characters
    double renderSpeed;                      // characters a second
    double encodeSpeed;                      // characters a second, each encoder
    int encoders;
    double firstChunkSlowdown = 1;  // the first chunk is spoken this many times slower
    int failingBook = 0;            // 1-based; its encoder fails on its second part
    int cores = 64;                 // more than there are threads: no thread waits for a core
};

struct Shown {
    double at;
    qint64 secondsLeft;
    double done;
};

struct Timeline {
    double end = 0;
    std::vector<Shown> shown;
};

Timeline Simulate(const Scenario& s) {
    constexpr double dt = 0.05;
    ProgressMeter meter;
    const Clock::time_point t0{};
    auto at = [&](double seconds) {
        return t0 +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    std::vector<qint64> bytes;
    for (const auto& book : s.books) {
        qint64 chars = 0;
        for (qint64 c : book) {
            chars += c;
        }
        bytes.push_back(chars / 2);  // a zipped book holds about two characters a byte
    }
    meter.Start(bytes, s.encoders, s.cores, at(0));

    struct Piece {
        int book;
        int part;
        qint64 chars;
        double done = 0;
    };
    std::deque<Piece> toRender;
    for (size_t b = 0; b < s.books.size(); ++b) {
        for (size_t j = 0; j < s.books[b].size(); ++j) {
            toRender.push_back({int(b) + 1, int(j) + 1, s.books[b][j]});
        }
    }
    std::vector<int> partsLeft;
    for (const auto& book : s.books) {
        partsLeft.push_back(int(book.size()));
    }
    std::vector<bool> cut(s.books.size(), false), out(s.books.size(), false);
    std::optional<Piece> rendering;
    std::deque<Piece> waiting;
    std::vector<std::optional<Piece>> encoding(static_cast<size_t>(s.encoders));
    Timeline run;
    double t = 0;
    double nextReading = 0;
    auto bookOut = [&](int book) {
        if (!out[book - 1]) {
            out[book - 1] = true;
            meter.BookOut(book);
        }
    };
    for (;;) {
        // The renderer takes the next chunk once no WAV waits for an encoder.
        if (!rendering && waiting.empty()) {
            while (!toRender.empty() && out[toRender.front().book - 1]) {
                toRender.pop_front();
            }
            if (!toRender.empty()) {
                rendering = toRender.front();
                toRender.pop_front();
                if (!cut[rendering->book - 1]) {
                    cut[rendering->book - 1] = true;
                    meter.BookCut(rendering->book, s.books[rendering->book - 1]);
                }
                meter.RenderBegins(rendering->book, rendering->part, at(t));
            }
        }
        for (auto& e : encoding) {
            if (!e && !waiting.empty()) {
                e = waiting.front();
                waiting.pop_front();
                meter.EncodeBegins(e->book, e->part, at(t));
            }
        }
        const bool busy = rendering || !waiting.empty() ||
                          std::any_of(encoding.begin(), encoding.end(),
                                      [](const auto& e) { return e.has_value(); });
        if (!busy) {
            break;
        }
        t += dt;
        // Busy threads beyond the cores share them.
        const int active = (rendering ? 1 : 0) + static_cast<int>(std::count_if(
                                                     encoding.begin(), encoding.end(),
                                                     [](const auto& e) { return e.has_value(); }));
        const double share = std::min(1.0, double(s.cores) / double(active));
        if (rendering) {
            const double slow =
                rendering->book == 1 && rendering->part == 1 ? s.firstChunkSlowdown : 1;
            rendering->done += s.renderSpeed * share * dt / slow;
            if (rendering->done >= double(rendering->chars)) {
                meter.Rendered(rendering->book, rendering->part, at(t));
                rendering->done = 0;
                waiting.push_back(*rendering);
                rendering.reset();
            } else {
                meter.RenderProgress(static_cast<qint64>(rendering->done));
            }
        }
        for (auto& e : encoding) {
            if (!e) {
                continue;
            }
            e->done += s.encodeSpeed * share * dt;
            if (e->done >= double(e->chars)) {
                meter.Encoded(e->book, e->part, at(t));
                const int book = e->book;
                if (book == s.failingBook && e->part == 2) {
                    bookOut(book);  // the rest of the book is not spoken
                } else if (--partsLeft[book - 1] == 0) {
                    bookOut(book);
                }
                e.reset();
            } else {
                meter.EncodeProgress(e->book, e->part, static_cast<qint64>(e->done));
            }
        }
        if (t >= nextReading) {
            const ProgressMeter::Reading r = meter.Read(at(t));
            run.shown.push_back({t, r.secondsLeft, r.done});
            nextReading += 1.0;
        }
    }
    run.end = t;
    return run;
}

std::vector<qint64> Chunks(int count, qint64 chars) {
    return std::vector<qint64>(static_cast<size_t>(count), chars);
}

}  // namespace

TEST(ProgressMeter, TimeLeftIsWithinAQuarterOfTheTruthFromTenPercentOn) {
    // Speeds as measured on two cores: the engine speaks about 6,000 characters a second,
    // an encoder does about a sixth of that while the engine also runs.
    const std::vector<Scenario> scenarios{
        {"one long book", {Chunks(6, 95000)}, 6000, 1000, 2},
        {"a batch of ten", std::vector<std::vector<qint64>>(10, Chunks(2, 30000)), 6000, 1000, 2},
        {"a slow first chunk", {Chunks(8, 40000)}, 6000, 1000, 2, 4.0},
        {"one encoder slower than the engine", {Chunks(5, 50000)}, 6000, 800, 1},
        {"the engine slower than the encoders", {Chunks(5, 50000)}, 1500, 1000, 4},
        {"two cores crowded by the engine and two encoders",
         std::vector<std::vector<qint64>>(10, Chunks(1, 60000)), 6000, 1400, 2, 1.0, 0, 2},
        {"a book that fails midway",
         {Chunks(4, 40000), Chunks(4, 40000), Chunks(4, 40000)},
         6000,
         1000,
         2,
         1.0,
         2},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        const Timeline run = Simulate(s);
        ASSERT_GT(run.end, 30.0);
        double worst = 0;
        int judged = 0;
        double lastDone = 0;
        for (const Shown& shown : run.shown) {
            EXPECT_GE(shown.done + 1e-9, lastDone) << "at " << shown.at;
            lastDone = shown.done;
            if (shown.at >= 10.0) {
                EXPECT_GE(shown.secondsLeft, 0) << "not shown after ten seconds, at " << shown.at;
            }
            if (shown.done < 0.10 || shown.secondsLeft < 0) {
                continue;
            }
            const double truth = run.end - shown.at;
            const double error = std::abs(double(shown.secondsLeft) - truth);
            worst = std::max(worst, error / std::max(truth, 1.0));
            ++judged;
            EXPECT_LE(error, std::max(0.25 * truth, 20.0))
                << "at " << shown.at << " s: shown " << shown.secondsLeft << " s, really " << truth
                << " s";
        }
        EXPECT_GT(judged, 5);
        std::printf("%-40s %5.0f s, largest error of the time left from 10 %% on: %.0f %%\n",
                    s.name.c_str(), run.end, 100 * worst);
        EXPECT_GT(lastDone, 0.97);
    }
}

TEST(ProgressMeter, NothingIsShownBeforeAnyBookIsCutOrAnythingSpoken) {
    ProgressMeter meter;
    const Clock::time_point t0{};
    meter.Start({1000, 2000}, 2, 2, t0);
    EXPECT_EQ(meter.Read(t0 + std::chrono::seconds(30)).secondsLeft, -1);
    meter.BookCut(1, {2000, 2000});
    EXPECT_EQ(meter.Read(t0 + std::chrono::seconds(31)).secondsLeft, -1);
    EXPECT_DOUBLE_EQ(meter.Read(t0 + std::chrono::seconds(31)).done, 0.0);
}
