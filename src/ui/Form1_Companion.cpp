#include <QKeySequence>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>

#include "app/AppContext.h"
#include "app/VbError.h"
#include "audiobook/ChapterMarks.h"
#include "text/BookPositions.h"
#include "ui/Form1.h"
#include "ui/PaneSentences.h"
#include "ui/ReadingHighlight.h"

namespace {
const QString kStartReadingAloud = QStringLiteral("Start Reading Aloud");
const QString kPause = QStringLiteral("Pause");
const QString kResume = QStringLiteral("Resume");

// A noted place reaches the settings this long after it was noted, so that a run of
// cursor moves or sentences is one write.
constexpr int kPlaceSaveDelayMs = 1000;

// The keys, window-wide: they work wherever the focus is, also while a reading runs.
const QKeySequence kPreviousSentence(Qt::ALT | Qt::Key_Left);
const QKeySequence kNextSentence(Qt::ALT | Qt::Key_Right);
const QKeySequence kPreviousChapter(Qt::CTRL | Qt::Key_PageUp);
const QKeySequence kNextChapter(Qt::CTRL | Qt::Key_PageDown);

QString WithKey(const QString& text, const QKeySequence& key) {
    return text + '\t' + key.toString(QKeySequence::NativeText);
}
}  // namespace

void Form1::SetReadCaption(const QString& caption) {
    if (PushButton2->text() == caption) {
        return;
    }
    PushButton2->setText(caption);
    emit ReadCaptionChanged(caption);
}

void Form1::WireCompanionEvents() {
    positions_ = std::make_unique<BookPositions>(ctx_.settings());
    placeSaveTimer_ = new QTimer(this);
    placeSaveTimer_->setSingleShot(true);
    placeSaveTimer_->setInterval(kPlaceSaveDelayMs);
    connect(placeSaveTimer_, &QTimer::timeout, this, [this] { SaveReadingPlace(); });

    connect(Text2, &QPlainTextEdit::cursorPositionChanged, this, [this] { PaneCursorMoved(); });
    // Once its text is edited or replaced, the pane no longer shows the book as converted:
    // its places and chapters would not fit.
    connect(Text2, &QPlainTextEdit::textChanged, this, [this] {
        if (bookOnPane_ && !BookTextUnchanged()) {
            ForgetBookOnPane();
            emit BookOnPaneChanged();
        }
    });
    connect(readingHighlight_, &ReadingHighlight::WordShown, this, [this] {
        const std::optional<TextRange> sentence = readingHighlight_->Sentence();
        if (sentence && sentence->start != lastSpokenSentence_ && BookTextUnchanged()) {
            lastSpokenSentence_ = sentence->start;
            NoteReadingPlace(sentence->start);
        }
        CheckChapter();
    });
    // A pause or the end of a reading writes the place at once.
    connect(this, &Form1::ReadCaptionChanged, this, [this](const QString& caption) {
        if (caption != kPause) {
            SaveReadingPlace();
        }
    });

    Text2->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Text2, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        std::unique_ptr<QMenu> menu(CreatePaneMenu());
        menu->exec(Text2->viewport()->mapToGlobal(at));
    });
    const std::pair<QKeySequence, std::function<void()>> keys[] = {
        {kPreviousSentence, [this] { StepSentence(-1); }},
        {kNextSentence, [this] { StepSentence(1); }},
        {kPreviousChapter, [this] { StepChapter(-1); }},
        {kNextChapter, [this] { StepChapter(1); }},
    };
    for (const auto& [key, step] : keys) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, step);
    }
}

QMenu* Form1::CreatePaneMenu() {
    QMenu* menu = Text2->createStandardContextMenu();
    menu->addSeparator();
    QMenu* chapters = menu->addMenu(QStringLiteral("Chapters"));
    chapters->setEnabled(!chapters_.empty());
    for (int i = 0; i < static_cast<int>(chapters_.size()); ++i) {
        QAction* go =
            chapters->addAction(QString(chapters_[i].depth * 4, ' ') + chapters_[i].title);
        go->setCheckable(true);
        go->setChecked(i == currentChapter_);
        connect(go, &QAction::triggered, this, [this, i] { JumpToChapter(i); });
    }
    const bool text = Text2->TextLength() > 0;
    const struct {
        QString caption;
        QKeySequence key;
        bool enabled;
        std::function<void()> step;
    } steps[] = {
        {QStringLiteral("Previous Chapter"), kPreviousChapter, !chapters_.empty(),
         [this] { StepChapter(-1); }},
        {QStringLiteral("Next Chapter"), kNextChapter, !chapters_.empty(),
         [this] { StepChapter(1); }},
        {QStringLiteral("Previous Sentence"), kPreviousSentence, text,
         [this] { StepSentence(-1); }},
        {QStringLiteral("Next Sentence"), kNextSentence, text, [this] { StepSentence(1); }},
    };
    for (const auto& s : steps) {
        QAction* action = menu->addAction(WithKey(s.caption, s.key));
        action->setEnabled(s.enabled);
        connect(action, &QAction::triggered, this, s.step);
    }
    return menu;
}

bool Form1::BookTextUnchanged() const {
    // The length catches an edit whose change signal has not arrived yet.
    return bookOnPane_ && textChanges_ == bookTextChanges_ &&
           Text2->TextLength() == bookTextLength_;
}

void Form1::BookLeaving() {
    SaveReadingPlace();
    ForgetBookOnPane();
}

void Form1::ForgetBookOnPane() {
    ++bookNumber_;  // what is still being read about it is dropped
    bookOnPane_.reset();
    lastSpokenSentence_ = -1;
    bookInfo_ = {};
    chapters_.clear();
    currentChapter_ = -1;
    bookInfoPending_ = false;
}

void Form1::BookShown(const QString& bookPath, const QString& text) {
    ForgetBookOnPane();
    bookOnPane_ = text.isEmpty() ? std::nullopt : IdentifyBook(bookPath);
    bookTextChanges_ = textChanges_;
    bookTextLength_ = Text2->TextLength();
    if (bookOnPane_) {
        const std::optional<qsizetype> place = positions_->Find(*bookOnPane_);
        if (place && *place > 0 && *place < bookTextLength_) {
            PlaceCursor(*place);
        }
        // What the book says about itself, and where its chapters begin in the text, are
        // found off the window's thread.
        std::erase_if(bookInfoTasks_, [](const auto& task) { return !task->Running(); });
        struct Found {
            BookInfo info;
            std::vector<Chapter> chapters;
        };
        auto found = std::make_shared<Found>();
        const quint64 number = bookNumber_;
        bookInfoPending_ = true;
        bookInfoTasks_.push_back(std::make_unique<BackgroundTask>(
            this,
            [found, bookPath, text] {
                found->info = ReadBookInfo(bookPath);
                QStringList titles;
                for (const TocEntry& entry : found->info.toc) {
                    titles << entry.title;
                }
                // Headings are looked for in the text as it is spoken, in lower case; one
                // character at a time keeps every position where it is in the pane.
                QString spoken = text;
                for (QChar& c : spoken) {
                    c = c.toLower();
                }
                const std::vector<qsizetype> at = LocateHeadings(spoken, titles);
                for (size_t i = 0; i < at.size(); ++i) {
                    if (at[i] >= 0) {
                        found->chapters.push_back(
                            {titles[static_cast<qsizetype>(i)], found->info.toc[i].depth, at[i]});
                    }
                }
            },
            [this, found, number] {
                if (number != bookNumber_) {
                    return;  // another book has come since
                }
                bookInfo_ = std::move(found->info);
                chapters_ = std::move(found->chapters);
                bookInfoPending_ = false;
                CheckChapter();
                emit BookOnPaneChanged();
            }));
    }
    CheckChapter();
    emit BookOnPaneChanged();
}

void Form1::NoteReadingPlace(qsizetype position) {
    if (!bookOnPane_) {
        return;
    }
    placeToSave_ = std::make_pair(*bookOnPane_, position);
    if (!placeSaveTimer_->isActive()) {
        placeSaveTimer_->start();
    }
}

void Form1::SaveReadingPlace() {
    if (placeSaveTimer_) {
        placeSaveTimer_->stop();
    }
    if (!placeToSave_ || !positions_) {
        return;
    }
    const auto [book, position] = *std::exchange(placeToSave_, std::nullopt);
    try {
        positions_->Remember(book, position);
    } catch (const VbError&) {
        // The settings cannot be written: every other remembered value says so when it is
        // changed; the place is only an aid.
    }
}

void Form1::PaneCursorMoved() {
    if (placingCursor_ || readingHighlight_->Active() || !BookTextUnchanged()) {
        return;
    }
    // The user has moved away from where the last reading stopped.
    if (readingHighlight_->MarkedSentence()) {
        readingHighlight_->Stop();
    }
    NoteReadingPlace(Text2->TextPosition(Text2->textCursor().position()));
    CheckChapter();
}

void Form1::PlaceCursor(qsizetype position) {
    placingCursor_ = true;
    QTextCursor cursor = Text2->textCursor();
    cursor.setPosition(Text2->DocumentPosition(position));
    Text2->setTextCursor(cursor);
    placingCursor_ = false;
    readingHighlight_->MarkSentence(PaneSentenceAt(*Text2, position));
    CheckChapter();
}

qsizetype Form1::ReadingPlace() const {
    if (readingHighlight_->Active()) {
        if (const std::optional<TextRange> sentence = readingHighlight_->Sentence()) {
            return sentence->start;
        }
    }
    return Text2->TextPosition(Text2->textCursor().position());
}

void Form1::CheckChapter() {
    const qsizetype place = ReadingPlace();
    int chapter = -1;
    for (int i = 0; i < static_cast<int>(chapters_.size()); ++i) {
        if (chapters_[i].position <= place) {
            chapter = i;
        }
    }
    if (chapter != currentChapter_) {
        currentChapter_ = chapter;
        emit ChapterChanged(chapter);
    }
}

void Form1::MoveReadingTo(qsizetype position) {
    const QString caption = PushButton2->text();
    PlaceCursor(position);
    NoteReadingPlace(position);
    if (caption == kPause || caption == kResume) {
        // A new reading from there takes the place of the running or paused one.
        PushButton2->setText(kStartReadingAloud);
        SpeakLoud();
    }
}

void Form1::StopReading() {
    const QString caption = PushButton2->text();
    if (caption != kPause && caption != kResume) {
        return;
    }
    const qsizetype place = ReadingPlace();
    ReleaseReadingVoice();
    SetReadCaption(kStartReadingAloud);
    PlaceCursor(place);
}

void Form1::StepSentence(int direction) {
    if (Text2->TextLength() == 0) {
        return;
    }
    const qsizetype place = ReadingPlace();
    const std::optional<qsizetype> to =
        direction < 0 ? PreviousSentenceStart(*Text2, place) : NextSentenceStart(*Text2, place);
    // Before the first sentence there is nothing to go back to but its start.
    MoveReadingTo(to.value_or(direction < 0 ? PaneSentenceAt(*Text2, place).start : place));
}

void Form1::JumpToChapter(int index) {
    if (index < 0 || index >= static_cast<int>(chapters_.size())) {
        return;
    }
    MoveReadingTo(chapters_[static_cast<size_t>(index)].position);
}

void Form1::StepChapter(int direction) {
    if (chapters_.empty()) {
        return;
    }
    CheckChapter();
    if (direction > 0) {
        JumpToChapter(currentChapter_ + 1);
        return;
    }
    if (currentChapter_ < 0) {
        return;
    }
    // Within the first sentence of a chapter, back means the chapter before.
    const qsizetype start = chapters_[static_cast<size_t>(currentChapter_)].position;
    const bool atStart = PaneSentenceAt(*Text2, start).end > ReadingPlace();
    JumpToChapter(atStart ? std::max(currentChapter_ - 1, 0) : currentChapter_);
}
