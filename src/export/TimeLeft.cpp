#include "export/TimeLeft.h"

#include <algorithm>
#include <cmath>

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

double SettleTimeLeft(double shown, double sinceShown, double estimate) {
    if (shown < 0) {
        return estimate;
    }
    const double counted = std::max(0.0, shown - sinceShown);
    return counted + 0.25 * (estimate - counted);
}

QString TimeLeftText(qint64 seconds) {
    const qint64 minutes = std::max<qint64>(1, (seconds + 30) / 60);
    return QStringLiteral("about %1 min left").arg(minutes);
}

void TimeLeftEstimate::Start(std::vector<qint64> bookBytes) {
    const size_t books = bookBytes.size();
    bookBytes_ = std::move(bookBytes);
    bookChars_.assign(books, 0);
    bookKnown_.assign(books, false);
    bookDoneChars_.assign(books, 0);
    bookOut_.assign(books, false);
    doneChars_ = 0;
    cutChars_ = 0;
    cutBookBytes_ = 0;
    started_ = Clock::now();
    shownLeft_ = -1;
}

void TimeLeftEstimate::BookCut(int k, qint64 chars) {
    bookChars_[k - 1] = chars;
    bookKnown_[k - 1] = true;
    cutChars_ += chars;
    cutBookBytes_ += bookBytes_[k - 1];
}

void TimeLeftEstimate::PartEncoded(int k, qint64 chars) {
    bookDoneChars_[k - 1] += chars;
    doneChars_ += chars;
}

void TimeLeftEstimate::BookOut(int k) {
    bookOut_[k - 1] = true;
}

qint64 TimeLeftEstimate::SecondsLeft() {
    if (doneChars_ <= 0) {
        return -1;  // nothing encoded yet: no speed to go by
    }
    const auto now = Clock::now();
    const double elapsed = std::chrono::duration<double>(now - started_).count();
    // Characters per byte of book, from the books cut so far, for those not yet cut.
    const double perByte = cutBookBytes_ > 0 ? double(cutChars_) / double(cutBookBytes_) : 0;
    double left = 0;
    for (size_t i = 0; i < bookBytes_.size(); ++i) {
        if (bookOut_[i]) {
            continue;
        }
        const double chars =
            bookKnown_[i] ? double(bookChars_[i]) : perByte * double(bookBytes_[i]);
        left += std::max(0.0, chars - double(bookDoneChars_[i]));
    }
    const double raw = left * elapsed / double(doneChars_);
    shownLeft_ =
        SettleTimeLeft(shownLeft_, std::chrono::duration<double>(now - shownAt_).count(), raw);
    shownAt_ = now;
    return static_cast<qint64>(std::llround(shownLeft_));
}
