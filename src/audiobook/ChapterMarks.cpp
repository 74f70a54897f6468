#include "audiobook/ChapterMarks.h"

#include <QFile>

#include "app/AnsiText.h"
#include "speech/Voice.h"
#include "text/TextCleaning.h"

namespace {

constexpr int kShortTitle = 5;

// text reduced to runs of letters and digits with one space between runs, and for each
// character kept, where it came from.
struct Skeleton {
    QString text;
    std::vector<quint32> origin;  // a book holds far less than 4 G characters
};

Skeleton Reduce(const QString& text) {
    Skeleton s;
    s.text.reserve(text.size());
    s.origin.reserve(static_cast<size_t>(text.size()));
    bool gap = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isLetterOrNumber()) {
            if (gap && !s.text.isEmpty()) {
                s.text += ' ';
                s.origin.push_back(static_cast<quint32>(i));
            }
            gap = false;
            s.text += c;
            s.origin.push_back(static_cast<quint32>(i));
        } else {
            gap = true;
        }
    }
    return s;
}

bool WordEdge(const QString& s, qsizetype i) {
    return i < 0 || i >= s.size() || s[i] == ' ';
}

qint64 WavSamples(const QString& wav, int* rate) {
    QFile f(wav);
    if (!f.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray head = f.read(44);
    if (head.size() < 44 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE" ||
        head.mid(36, 4) != "data") {
        return -1;
    }
    auto le32 = [&](int at) {
        quint32 v = 0;
        for (int i = 3; i >= 0; --i) {
            v = (v << 8) | static_cast<unsigned char>(head[at + i]);
        }
        return v;
    };
    const quint32 channels = static_cast<unsigned char>(head[22]);
    const quint32 bits = static_cast<unsigned char>(head[34]);
    *rate = static_cast<int>(le32(24));
    const quint32 frame = channels * bits / 8;
    if (frame == 0 || *rate <= 0) {
        return -1;
    }
    // The header's length is trusted only as far as the file holds the samples.
    const qint64 data = std::min<qint64>(le32(40), f.size() - 44);
    return data / frame;
}

}  // namespace

namespace {

// Finds needles[first...] in order from from; at and end receive skeleton positions (-1
// where not found). Returns how many were found.
int SearchInOrder(const QString& hay, const QStringList& needles, qsizetype first, qsizetype from,
                  std::vector<qsizetype>& at, std::vector<qsizetype>& end) {
    int found = 0;
    for (qsizetype t = first; t < needles.size(); ++t) {
        const QString& needle = needles[t];
        const size_t k = static_cast<size_t>(t);
        at[k] = -1;
        end[k] = -1;
        if (needle.isEmpty()) {
            continue;
        }
        const bool whole = needle.size() < kShortTitle;
        for (qsizetype i = hay.indexOf(needle, from); i >= 0; i = hay.indexOf(needle, i + 1)) {
            if (!whole || (WordEdge(hay, i - 1) && WordEdge(hay, i + needle.size()))) {
                at[k] = i;
                break;
            }
        }
        if (at[k] >= 0) {
            end[k] = at[k] + needle.size();
            from = end[k];
            ++found;
        }
    }
    return found;
}

}  // namespace

std::vector<qsizetype> LocateHeadings(const QString& text, const QStringList& titles) {
    const Skeleton hay = Reduce(text);
    QStringList needles;
    for (const QString& title : titles) {
        // The title goes through the same cleaning as the spoken text did.
        needles << Reduce(CleanConverterText(title.toLower())).text;
    }
    const size_t n = static_cast<size_t>(titles.size());
    std::vector<qsizetype> at(n, -1);
    std::vector<qsizetype> end(n, -1);
    SearchInOrder(hay.text, needles, 0, 0, at, end);

    // A printed table of contents lists the headings one right after another (page numbers
    // at most between them) before the chapters themselves. When the headings are all
    // found again after such a list, the list is not where the chapters begin.
    constexpr qsizetype kListingGap = 8;
    constexpr int kListingRun = 3;
    size_t runStart = 0;
    int run = 0;
    qsizetype lastEnd = -1;
    for (size_t k = 0; k < n && run < kListingRun; ++k) {
        if (at[k] < 0) {
            continue;
        }
        if (run > 0 && at[k] - lastEnd <= kListingGap) {
            ++run;
        } else {
            runStart = k;
            run = 1;
        }
        lastEnd = end[k];
    }
    if (run >= kListingRun) {
        // The list goes on as far as the headings keep following one another.
        size_t k = runStart;
        qsizetype listEnd = end[k];
        int listed = 0;
        for (; k < n; ++k) {
            if (at[k] < 0) {
                continue;
            }
            if (listed > 0 && at[k] - listEnd > kListingGap) {
                break;
            }
            listEnd = end[k];
            ++listed;
        }
        std::vector<qsizetype> again(at);
        std::vector<qsizetype> againEnd(end);
        const int found = SearchInOrder(hay.text, needles, static_cast<qsizetype>(runStart),
                                        listEnd, again, againEnd);
        if (found >= listed) {
            at.swap(again);
        }
    }

    std::vector<qsizetype> positions(n, -1);
    for (size_t k = 0; k < n; ++k) {
        if (at[k] >= 0) {
            positions[k] = hay.origin[static_cast<size_t>(at[k])];
        }
    }
    return positions;
}

void ChapterMarks::Locate(const QStringList& chunkFiles) {
    QString whole;
    chunkStart_.clear();
    for (const QString& name : chunkFiles) {
        chunkStart_.push_back(whole.size());
        QFile f(name);
        // Read as the voice reads it, so positions agree with its word events.
        if (f.open(QIODevice::ReadOnly)) {
            whole += QString::fromUtf8(f.readAll());
        }
    }
    chunkSamples_.assign(chunkFiles.size(), -1);
    marks_.clear();
    next_ = 0;
    const std::vector<qsizetype> at = LocateHeadings(whole, titles_);
    for (size_t i = 0; i < at.size(); ++i) {
        if (at[i] >= 0) {
            Mark m;
            m.title = static_cast<int>(i);
            m.global = at[i];
            marks_.push_back(m);
        }
    }
}

std::function<void(const WordMark&)> ChapterMarks::WordObserver(int chunk) {
    const size_t index = static_cast<size_t>(chunk - 1);
    if (chunk < 1 || index >= chunkStart_.size() || next_ >= marks_.size()) {
        return {};
    }
    const qsizetype start = chunkStart_[index];
    return [this, index, start](const WordMark& w) {
        Heard({start + w.position, std::max<qsizetype>(w.length, 1), w.sample,
               static_cast<int>(index)});
    };
}

void ChapterMarks::FinishInWord(Mark& m, qint64 nextSample) {
    const Word& w = m.word;
    const qint64 span = std::max<qint64>(nextSample - w.sample, 0);
    m.chunk = w.chunk;
    m.sample = w.sample + span * (m.global - w.global) / w.length;
    m.inWord = false;
}

void ChapterMarks::Heard(const Word& w) {
    while (next_ < marks_.size()) {
        Mark& m = marks_[next_];
        if (m.inWord) {
            if (w.global <= m.word.global) {
                return;  // the same word once more
            }
            FinishInWord(m, w.chunk == m.word.chunk ? w.sample : chunkSamples_[m.word.chunk]);
            ++next_;
            continue;
        }
        if (m.global <= w.global) {
            // Spoken with this word: at its start, or in the silence just before it.
            m.chunk = w.chunk;
            m.sample = w.sample;
            ++next_;
            continue;
        }
        if (m.global < w.global + w.length) {
            // A heading run on from the line before, as in "2003 07 21chapter one".
            m.inWord = true;
            m.word = w;
        }
        return;
    }
}

void ChapterMarks::ChunkRendered(int chunk, const QString& wav) {
    const size_t index = static_cast<size_t>(chunk - 1);
    if (chunk < 1 || index >= chunkSamples_.size()) {
        return;
    }
    int rate = 0;
    chunkSamples_[index] = WavSamples(wav, &rate);
    if (rate > 0) {
        sampleRate_ = rate;
    }
    if (next_ < marks_.size() && marks_[next_].inWord &&
        marks_[next_].word.chunk == static_cast<int>(index) && chunkSamples_[index] >= 0) {
        FinishInWord(marks_[next_], chunkSamples_[index]);
        ++next_;
    }
}

std::vector<ChapterTime> ChapterMarks::Chapters(const std::vector<qint64>& timelineUs) const {
    std::vector<ChapterTime> out;
    if (sampleRate_ <= 0) {
        return out;
    }
    std::vector<qint64> before;  // samples before each chunk
    qint64 total = 0;
    for (const qint64 n : chunkSamples_) {
        if (n < 0) {
            return out;
        }
        before.push_back(total);
        total += n;
    }
    const auto ms = [this](qint64 samples) { return samples * 1000 / sampleRate_; };
    const bool timed = timelineUs.size() == chunkSamples_.size() + 1;
    const qint64 endMs = timed ? timelineUs.back() / 1000 : ms(total);
    for (const Mark& m : marks_) {
        if (m.chunk < 0) {
            continue;  // its words were never heard: no time is guessed
        }
        const auto chunk = static_cast<size_t>(m.chunk);
        const qint64 start = timed ? (timelineUs[chunk] + m.sample * 1000000 / sampleRate_) / 1000
                                   : ms(before[chunk] + m.sample);
        if (!out.empty()) {
            out.back().endMs = start;
        }
        out.push_back({titles_[m.title], start, endMs});
    }
    // Two headings spoken in one word would make an empty chapter: the earlier one goes.
    std::vector<ChapterTime> kept;
    for (const ChapterTime& c : out) {
        if (!kept.empty() && kept.back().startMs >= c.startMs) {
            kept.pop_back();
        }
        kept.push_back(c);
    }
    return kept;
}
