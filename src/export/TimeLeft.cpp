/*
 * Captions for export progress and an estimate of the time left. ProgressMeter keeps each book's
 * size in bytes and, once the book is cut, its chunks, each with a state: to render, rendering,
 * waiting, encoding or done. Every reported transition first calls Advance, which adds the
 * core-seconds each stage has had up to that moment. Read turns all this into a share done,
 * weighing rendering and encoding by their measured speeds. Once enough is done or enough time has
 * passed, it simulates the remaining pipeline in PlayForward and smooths the result through
 * SettleTimeLeft.
 */
#include "export/TimeLeft.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace {

// Encoding a character costs about this many times as much as speaking it.
constexpr double kEncodeCostPrior = 6.0;
// The time left is shown once this share is done, or this many seconds have passed.
constexpr double kShowAfterShare = 0.05;
constexpr double kShowAfterSeconds = 10.0;

}  // namespace

QString ExportProgressCaption(const ExportProgress& p) {
    QString caption = QStringLiteral("Vocalyre - book %1 of %2").arg(p.book).arg(p.books);
    if (p.part > 0) {
        caption += QStringLiteral(", part %1 of %2").arg(p.part).arg(p.parts);
    }
    if (p.secondsLeft >= 0) {
        caption += " - " + TimeLeftText(p.secondsLeft);
    }
    return caption;
}

QString TimeLeftText(qint64 seconds) {
    if (seconds < 0) {
        return {};
    }
    if (seconds < 60) {
        return QStringLiteral("less than a minute left");
    }
    // Rounds to the nearest minute: 89 s gives (89 + 30) / 60 = 1 and 90 s gives 2.
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 90) {
        return QStringLiteral("about %1 min left").arg(minutes);
    }
    // From 90 rounded minutes on, hours and minutes are shown: 125 minutes reads as 2 h 5 min.
    return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

double SettleTimeLeft(double shown, double sinceShown, double estimate) {
    if (shown < 0) {
        return estimate;
    }
    // counted is what the shown figure would read now had it ticked down. A lower estimate is
    // taken at once, a higher one only halfway: shown 100, 10 s since and an estimate of 130 give
    // 90 + 0.5 × 40 = 110.
    const double counted = std::max(0.0, shown - sinceShown);
    if (estimate <= counted) {
        return estimate;
    }
    return counted + 0.5 * (estimate - counted);
}

namespace {

double SecondsBetween(ProgressMeter::Clock::time_point from, ProgressMeter::Clock::time_point to) {
    return std::max(0.0, std::chrono::duration<double>(to - from).count());
}

}  // namespace

void ProgressMeter::Advance(Clock::time_point now) {
    const double dt = SecondsBetween(last_, now);
    // last_ never moves backwards, so a timestamp older than the last one adds nothing, and the
    // next interval is counted from the newer time.
    last_ = std::max(last_, now);
    const int active = rendering_ + encoding_;
    if (active == 0 || dt <= 0) {
        return;
    }
    // More busy threads than cores: each has its share of a core.
    const double share = std::min(1.0, double(cores_) / double(active));
    // Counts core-seconds: with 4 cores, 1 renderer and 5 encoders the share is 4/6, so 3 s add 2
    // to rendering and 10 to encoding.
    renderEffective_ += rendering_ * share * dt;
    encodeEffective_ += encoding_ * share * dt;
}

void ProgressMeter::Start(std::vector<qint64> bookBytes, int encoders, int cores,
                          Clock::time_point now) {
    books_.clear();
    for (qint64 bytes : bookBytes) {
        books_.push_back({bytes, false, false, {}});
    }
    // Counts below 1 are raised to 1, so the share of a core never becomes zero and the simulated
    // rates stay positive.
    encoders_ = std::max(1, encoders);
    cores_ = std::max(1, cores);
    rendering_ = encoding_ = 0;
    renderEffective_ = encodeEffective_ = 0;
    last_ = now;
    cutChars_ = cutBytes_ = cutParts_ = 0;
    rendered_ = encoded_ = 0;
    started_ = now;
    done_ = 0;
    shownLeft_ = -1;
}

ProgressMeter::Part* ProgressMeter::Find(int k, int part) {
    if (k < 1 || k > int(books_.size())) {
        return nullptr;
    }
    auto& parts = books_[k - 1].parts;
    return part >= 1 && part <= int(parts.size()) ? &parts[part - 1] : nullptr;
}

// Replaces the book's byte-based guess with its real chunks and adds them to the totals that give
// characters per byte and per chunk, which are used to guess the uncut books.
void ProgressMeter::BookCut(int k, const std::vector<qint64>& chunkChars) {
    Book& book = books_[k - 1];
    book.cut = true;
    book.parts.clear();
    for (qint64 chars : chunkChars) {
        book.parts.push_back({chars, State::ToRender, 0});
        cutChars_ += chars;
    }
    cutBytes_ += book.bytes;
    cutParts_ += qint64(chunkChars.size());
}

void ProgressMeter::BookOut(int k) {
    books_[k - 1].out = true;
}

void ProgressMeter::RenderBegins(int k, int part, Clock::time_point now) {
    Advance(now);
    if (Part* p = Find(k, part)) {
        ++rendering_;
        p->state = State::Rendering;
        p->doneChars = 0;
    }
}

// The position is not tied to a book: it goes to every part now rendering, clamped to that part's
// size.
void ProgressMeter::RenderProgress(qint64 chars) {
    for (Book& book : books_) {
        for (Part& p : book.parts) {
            if (p.state == State::Rendering) {
                p.doneChars = std::clamp<qint64>(chars, 0, p.chars);
            }
        }
    }
}

void ProgressMeter::Rendered(int k, int part, Clock::time_point now) {
    Advance(now);
    if (Part* p = Find(k, part)) {
        rendered_ += double(p->chars);
        rendering_ = std::max(0, rendering_ - 1);
        p->state = State::Waiting;
        p->doneChars = 0;
    }
}

void ProgressMeter::EncodeBegins(int k, int part, Clock::time_point now) {
    Advance(now);
    if (Part* p = Find(k, part)) {
        ++encoding_;
        p->state = State::Encoding;
        p->doneChars = 0;
    }
}

void ProgressMeter::EncodeProgress(int k, int part, qint64 chars) {
    if (Part* p = Find(k, part); p && p->state == State::Encoding) {
        p->doneChars = std::clamp<qint64>(chars, 0, p->chars);
    }
}

void ProgressMeter::Encoded(int k, int part, Clock::time_point now) {
    Advance(now);
    if (Part* p = Find(k, part)) {
        encoded_ += double(p->chars);
        encoding_ = std::max(0, encoding_ - 1);
        p->state = State::Done;
        p->doneChars = 0;
    }
}

// Simulates one renderer and up to encoders_ encoders, stepping from one finish to the next, and
// returns the seconds until the last part is encoded.
double ProgressMeter::PlayForward(double renderSpeed, double encodeSpeed) const {
    // The chunks still to speak, in order; the one being spoken with what is left of it;
    // the WAVs that wait; what each busy encoder has left.
    std::deque<double> toRender;
    double renderingSize = 0, renderingLeft = -1;
    std::deque<double> waiting;
    std::vector<double> encoding;
    // Ratios come from the books cut so far: 300000 characters from 600000 bytes in 100 chunks
    // give 0.5 characters per byte and chunks of 3000.
    const double perByte = cutBytes_ > 0 ? double(cutChars_) / double(cutBytes_) : 0;
    const double usualChunk = cutParts_ > 0 ? double(cutChars_) / double(cutParts_) : 0;
    for (const Book& book : books_) {
        if (book.out) {
            continue;
        }
        if (!book.cut) {
            // An uncut book is guessed as full chunks of the usual size plus a remainder, so 7000
            // characters with chunks of 3000 give 3000, 3000 and 1000. The usualChunk test keeps
            // the loop from running forever when no chunk size is known.
            for (double chars = perByte * double(book.bytes); chars > 0 && usualChunk > 0;
                 chars -= usualChunk) {
                toRender.push_back(std::min(chars, usualChunk));
            }
            continue;
        }
        for (const Part& p : book.parts) {
            switch (p.state) {
                case State::ToRender:
                    toRender.push_back(double(p.chars));
                    break;
                case State::Rendering:
                    renderingSize = double(p.chars);
                    renderingLeft = std::max(0.0, double(p.chars - p.doneChars));
                    break;
                case State::Waiting:
                    waiting.push_back(double(p.chars));
                    break;
                case State::Encoding:
                    encoding.push_back(std::max(0.0, double(p.chars - p.doneChars)));
                    break;
                case State::Done:
                    break;
            }
        }
    }
    double t = 0;
    for (;;) {
        while (static_cast<int>(encoding.size()) < encoders_ && !waiting.empty()) {
            encoding.push_back(waiting.front());
            waiting.pop_front();
        }
        // The next chunk is spoken only once no finished WAV waits for an encoder.
        if (renderingLeft < 0 && waiting.empty() && !toRender.empty()) {
            renderingSize = renderingLeft = toRender.front();
            toRender.pop_front();
        }
        // The two steps above have already moved waiting parts to encoders and the next chunk to
        // the renderer, so nothing rendering and nothing encoding means everything is done.
        if (renderingLeft < 0 && encoding.empty()) {
            return t;
        }
        // The threads share the cores as they do now.
        const int active = (renderingLeft >= 0 ? 1 : 0) + static_cast<int>(encoding.size());
        const double share = std::min(1.0, double(cores_) / double(active));
        const double renderRate = renderSpeed * share;
        const double encodeRate = encodeSpeed * share;
        // Each step runs to the next finish, by the renderer or by an encoder, so the rates stay
        // constant within a step.
        double step = renderingLeft >= 0 ? renderingLeft / renderRate
                                         : std::numeric_limits<double>::infinity();
        for (double left : encoding) {
            step = std::min(step, left / encodeRate);
        }
        t += step;
        if (renderingLeft >= 0) {
            renderingLeft -= step * renderRate;
            if (renderingLeft <= 1e-6) {
                renderingLeft = -1;
                waiting.push_back(renderingSize);
            }
        }
        for (double& left : encoding) {
            left -= step * encodeRate;
        }
        std::erase_if(encoding, [](double left) { return left <= 1e-6; });
    }
}

ProgressMeter::Reading ProgressMeter::Read(Clock::time_point now) {
    Reading reading;
    Advance(now);
    // Work so far, finished and in flight, and the core-seconds each stage has had.
    double total = 0, renderDone = 0, encodeDone = 0;
    // Totals of finished parts, plus the progress of parts in flight, divided by the core-seconds,
    // give each stage's characters per core-second.
    double renderDoneAll = rendered_, renderBusy = renderEffective_;
    double encodeDoneAll = encoded_, encodeBusy = encodeEffective_;
    bool anyUncut = false;
    const double perByte = cutBytes_ > 0 ? double(cutChars_) / double(cutBytes_) : 0;
    for (const Book& book : books_) {
        if (!book.cut) {
            anyUncut = anyUncut || !book.out;
            total += book.out ? 0 : perByte * double(book.bytes);
            continue;
        }
        for (const Part& p : book.parts) {
            const bool gone = book.out && p.state != State::Done;
            const double rendered = p.state == State::Rendering  ? double(p.doneChars)
                                    : p.state == State::ToRender ? 0
                                                                 : double(p.chars);
            const double encoded = p.state == State::Done       ? double(p.chars)
                                   : p.state == State::Encoding ? double(p.doneChars)
                                                                : 0;
            if (p.state == State::Rendering) {
                renderDoneAll += rendered;
            } else if (p.state == State::Encoding) {
                encodeDoneAll += encoded;
            }
            // A part of a book that is out counts only with what was done of it.
            total += gone ? std::max(rendered, encoded) : double(p.chars);
            renderDone += gone ? std::max(rendered, encoded) : rendered;
            encodeDone += gone ? std::max(rendered, encoded) : encoded;
        }
    }
    if (cutParts_ == 0 || renderDoneAll <= 0 || renderBusy <= 0) {
        return reading;  // nothing cut or spoken yet: no size and no speed to go by
    }
    const double renderSpeed = renderDoneAll / renderBusy;
    // Until an encoder has shown its speed: the usual cost of encoding against speaking.
    double encodeSpeed = renderSpeed / kEncodeCostPrior;
    // The measured encoder speed replaces the prior only after the encoders have had more than
    // half a core-second.
    if (encodeDoneAll > 0 && encodeBusy > 0.5) {
        encodeSpeed = encodeDoneAll / encodeBusy;
    }
    // Each stage weighs by what a character costs in it.
    if (total > 0) {
        // Time spent over time needed: with 1000 characters, a render speed of 100 and an encode
        // speed of 20, work is 10 + 50 = 60. With 500 characters rendered and 200 encoded, worked
        // is 5 + 10 = 15, so the share is 0.25.
        const double work = total / renderSpeed + total / encodeSpeed;
        const double worked = renderDone / renderSpeed + encodeDone / encodeSpeed;
        // done_ only grows, so the share shown never moves back when the speeds change.
        done_ = std::max(done_, std::clamp(worked / work, 0.0, 1.0));
    }
    // While books remain uncut and the cut books give no characters per byte, the total is unknown
    // and the share reads 0.
    reading.done = anyUncut && perByte <= 0 ? 0 : done_;
    if (reading.done < kShowAfterShare && SecondsBetween(started_, now) < kShowAfterSeconds) {
        return reading;
    }
    const double raw = PlayForward(renderSpeed, encodeSpeed);
    // The raw estimate is smoothed against the last shown value, so the time left does not jump
    // upwards from one reading to the next.
    shownLeft_ = SettleTimeLeft(shownLeft_, SecondsBetween(shownAt_, now), raw);
    shownAt_ = now;
    reading.secondsLeft = static_cast<qint64>(std::llround(shownLeft_));
    return reading;
}
