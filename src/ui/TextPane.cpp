#include "ui/TextPane.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

namespace {
constexpr char16_t kSeparator = 0x2029;
constexpr char16_t kLineSeparator = 0x2028;
// In a block's format: the separator before the block is a display break.
constexpr int kDisplayBreak = QTextFormat::UserProperty + 1;

QTextBlockFormat WithoutMark(QTextBlockFormat format) {
    format.clearProperty(kDisplayBreak);
    return format;
}

// What the document makes a paragraph end of when the text is inserted.
bool IsLineEnd(char16_t c) {
    return c == u'\n' || c == u'\r' || c == kSeparator || c == kLineSeparator || c == 0xFDD0 ||
           c == 0xFDD1;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool IsSentenceEnd(char16_t c) {
    return c == u'.' || c == u'!' || c == u'?';
}

// The document's paragraph and line separators as line breaks.
QString LinesOf(QString text) {
    for (QChar& c : text) {
        if (c == kSeparator || c == kLineSeparator) {
            c = u'\n';
        }
    }
    return text;
}

// Where to break the run that began at `from` in `out` and is full at out.size(); `next` is
// the character about to follow. Prefers, in this order: the end of the spaces after a
// sentence, within the later half of the run; the latest end of spaces in the run; a cut
// between two characters.
qsizetype BreakPoint(const QString& out, qsizetype from, char16_t next, int maxRun) {
    const qsizetype end = out.size();
    const qsizetype half = std::max(from, end - maxRun / 2);
    qsizetype wordEnd = -1;
    qsizetype j = end;
    while (j > from) {
        const char16_t after = j < end ? out[j].unicode() : next;
        if (!IsSpace(out[j - 1].unicode()) || IsSpace(after)) {
            --j;
            continue;
        }
        qsizetype k = j - 1;
        while (k >= from && IsSpace(out[k].unicode())) {
            --k;
        }
        if (k >= from && IsSentenceEnd(out[k].unicode()) && j >= half) {
            return j;
        }
        if (wordEnd < 0) {
            wordEnd = j;
        }
        if (j < half) {
            break;
        }
        j = k + 1;
    }
    if (wordEnd > from) {
        return wordEnd;
    }
    // No space at all: cut, but never inside a surrogate pair.
    if (end > from && out[end - 1].isHighSurrogate()) {
        return end - 1;
    }
    return end;
}
}  // namespace

DisplayText BreakForDisplay(QStringView text, int runBefore, int maxRun) {
    maxRun = std::max(maxRun, 2);
    DisplayText display;
    QString& out = display.text;
    out.reserve(text.size() + text.size() / (maxRun / 2) + 1);
    // Where the current display paragraph begins in `out`; below 0 when it began before the
    // inserted text.
    qsizetype paragraph = -static_cast<qsizetype>(std::max(runBefore, 0));
    // The last line separator in the current paragraph, or -1.
    qsizetype lineEnd = -1;
    for (qsizetype i = 0, n = text.size(); i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (IsLineEnd(c)) {
            if (c == u'\r' && i + 1 < n && text[i + 1] == u'\n') {
                ++i;
            }
            // Short lines share a paragraph, each ending in a line separator: a paragraph
            // per line would make a file of many short lines slow to load.
            if (out.size() - paragraph >= maxRun / 2) {
                out.append(QChar(kSeparator));
                paragraph = out.size();
                lineEnd = -1;
            } else {
                lineEnd = out.size();
                out.append(QChar(kLineSeparator));
            }
            continue;
        }
        if (out.size() - paragraph >= maxRun) {
            if (lineEnd >= 0) {
                // The paragraph ends at its last line end instead.
                out[lineEnd] = QChar(kSeparator);
                paragraph = lineEnd + 1;
                lineEnd = -1;
            } else {
                const qsizetype cut = BreakPoint(out, std::max<qsizetype>(paragraph, 0), c, maxRun);
                out.insert(cut, QChar(kSeparator));
                display.breaks.push_back(static_cast<int>(cut));
                paragraph = cut + 1;
            }
        }
        out.append(text[i]);
    }
    return display;
}

TextPane::TextPane(QWidget* parent) : QPlainTextEdit(parent) {
    connect(document(), &QTextDocument::contentsChange, this,
            [this] { displayBreaksKnown_ = false; });
}

const std::vector<int>& TextPane::DisplayBreaks() const {
    if (!displayBreaksKnown_) {
        displayBreaks_.clear();
        for (QTextBlock block = document()->begin().next(); block.isValid(); block = block.next()) {
            if (block.blockFormat().boolProperty(kDisplayBreak)) {
                displayBreaks_.push_back(block.position() - 1);
            }
        }
        displayBreaksKnown_ = true;
    }
    return displayBreaks_;
}

qsizetype TextPane::TextLength() const {
    return document()->characterCount() - 1 - static_cast<qsizetype>(DisplayBreaks().size());
}

QString TextPane::TextOf(qsizetype from, qsizetype to) const {
    return TextBetween(DocumentPosition(from), DocumentPosition(to));
}

int TextPane::DocumentPosition(qsizetype textPosition) const {
    // The text position of the character after break j is breaks[j] - j; every break at
    // or before the position lies before it in the document.
    const std::vector<int>& breaks = DisplayBreaks();
    size_t lo = 0;
    size_t hi = breaks.size();
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (breaks[mid] - static_cast<qsizetype>(mid) <= textPosition) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<int>(textPosition + static_cast<qsizetype>(lo));
}

qsizetype TextPane::TextPosition(int documentPosition) const {
    const std::vector<int>& breaks = DisplayBreaks();
    const auto before = std::lower_bound(breaks.begin(), breaks.end(), documentPosition);
    return documentPosition - (before - breaks.begin());
}

bool TextPane::PositionVisible(int position) const {
    const QTextBlock block = document()->findBlock(position);
    QTextBlock shown = firstVisibleBlock();
    if (!block.isValid() || !shown.isValid() || block.blockNumber() < shown.blockNumber()) {
        return false;
    }
    // Only the paragraphs from the top of the view down to the position are laid out, and
    // no further than the view reaches.
    const int height = viewport()->height();
    qreal y = contentOffset().y();
    for (; shown.isValid() && shown != block; shown = shown.next()) {
        y += blockBoundingRect(shown).height();
        if (y >= height) {
            return false;
        }
    }
    QTextCursor at(document());
    at.setPosition(position);
    const QRect line = cursorRect(at);
    return line.top() >= 0 && line.bottom() < height;
}

void TextPane::RevealPosition(int position) {
    const QTextBlock block = document()->findBlock(position);
    if (!block.isValid()) {
        return;
    }
    // The scroll bar counts lines: every line of the paragraphs laid out so far, one for
    // each paragraph not yet laid out. Laying out the position's own paragraph tells its
    // line; the line before it is only taken inside the paragraph, as the one before a
    // paragraph's first line may turn out to be any line of a paragraph not yet laid out.
    document()->documentLayout()->blockBoundingRect(block);
    int line = 0;
    if (QTextLayout* layout = block.layout()) {
        const QTextLine at = layout->lineForTextPosition(position - block.position());
        if (at.isValid()) {
            line = at.lineNumber();
        }
    }
    verticalScrollBar()->setValue(block.firstLineNumber() + std::max(line - 1, 0));
}

int TextPane::TopPosition() const {
    return cursorForPosition(QPoint(0, 0)).position();
}

QString TextPane::toPlainText() const {
    return TextBetween(0, document()->characterCount() - 1);
}

void TextPane::setPlainText(const QString& text) {
    Load(text, true);
    document()->setModified(false);
    setTextCursor(QTextCursor(document()));
}

void TextPane::AppendText(const QString& text) {
    Load(text, false);
}

void TextPane::Load(const QString& text, bool replace) {
    QTextDocument* doc = document();
    const bool undo = doc->isUndoRedoEnabled();
    doc->setUndoRedoEnabled(false);
    QTextCursor cursor(doc);
    if (replace) {
        cursor.select(QTextCursor::Document);
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    InsertText(cursor, text);
    doc->setUndoRedoEnabled(undo);
}

void TextPane::InsertText(QTextCursor& cursor, const QString& text) {
    const int at = cursor.selectionStart();
    const DisplayText display =
        BreakForDisplay(text, at - document()->findBlock(at).position(), kMaxRun);
    // One edit block: one change signal and one undo step.
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QTextBlockFormat line = WithoutMark(cursor.blockFormat());
    QTextBlockFormat displayBreak = line;
    displayBreak.setProperty(kDisplayBreak, true);
    const QString& shown = display.text;
    auto nextBreak = display.breaks.begin();
    qsizetype start = 0;
    while (true) {
        const qsizetype end = shown.indexOf(QChar(kSeparator), start);
        const qsizetype stop = end < 0 ? shown.size() : end;
        if (stop > start) {
            cursor.insertText(shown.mid(start, stop - start));
        }
        if (end < 0) {
            break;
        }
        const bool added = nextBreak != display.breaks.end() && *nextBreak == end;
        if (added) {
            ++nextBreak;
        }
        cursor.insertBlock(added ? displayBreak : line);
        start = end + 1;
    }
    cursor.endEditBlock();
}

QString TextPane::TextBetween(int from, int to) const {
    if (to <= from) {
        return {};
    }
    QTextDocument* doc = document();
    QTextCursor range(doc);
    range.setPosition(from);
    range.setPosition(to, QTextCursor::KeepAnchor);
    const QString raw = range.selectedText();

    // The separator before a block is at the block's position less one.
    QString text;
    text.reserve(raw.size());
    qsizetype copied = 0;
    QTextBlock block = doc->findBlock(from);
    if (block.position() - 1 < from) {
        block = block.next();
    }
    for (; block.isValid() && block.position() - 1 < to; block = block.next()) {
        if (block.blockFormat().boolProperty(kDisplayBreak)) {
            const qsizetype at = block.position() - 1 - from;
            text.append(QStringView(raw).sliced(copied, at - copied));
            copied = at + 1;
        }
    }
    text.append(QStringView(raw).sliced(copied));
    return LinesOf(std::move(text));
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    // Where Tab moves the focus, Ctrl+Tab does too, as in other toolkits' text views: the
    // pane is no trap for a keyboard user, and never takes a tab character from a key.
    const bool tab = event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab;
    if (tab && tabChangesFocus() && (event->modifiers() & Qt::ControlModifier) &&
        !(event->modifiers() & Qt::AltModifier)) {
        focusNextPrevChild(event->key() == Qt::Key_Tab &&
                           !(event->modifiers() & Qt::ShiftModifier));
        event->accept();
        return;
    }
    // The base would give the new paragraph the format of the one it splits, and with it a
    // display break's mark; a typed line end is a real one.
    if (!isReadOnly() && event->matches(QKeySequence::InsertParagraphSeparator)) {
        QTextCursor cursor = textCursor();
        cursor.insertBlock(WithoutMark(cursor.blockFormat()));
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QMimeData* TextPane::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* mime = new QMimeData;
    mime->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return mime;
}

void TextPane::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || isReadOnly() || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    QTextCursor cursor = textCursor();
    InsertText(cursor, source->text());
    setTextCursor(cursor);
    ensureCursorVisible();
}
