#pragma once
// The text pane: a plain-text box that stays fast for texts of any shape.
//
// Qt lays out a paragraph whole, and a converted book is one paragraph (cleaning turns its
// line breaks into spaces), so a plain QPlainTextEdit needs seconds and hundreds of megabytes
// to show a large book. The pane shows a long run as display paragraphs of a couple of
// thousand characters, broken where a sentence or a word ends. The breaks it adds are only
// on screen: toPlainText returns the text as it was set, loaded, pasted or typed.
//
// A display break is a paragraph separator whose following block carries a mark in its
// block format. The document keeps that format through edits and restores it on undo, so
// a break that an edit removes comes back as a display break when the edit is undone.

#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <QTextCursor>
#include <vector>

class QKeyEvent;
class QMimeData;

// A text made ready for the pane. Every line end (LF, CR, CR LF, line or paragraph separator)
// becomes one separator: a paragraph separator (U+2029) where the paragraph holds maxRun / 2
// characters or more, a line separator (U+2028) before that, so that short lines share a
// paragraph. Display breaks (also U+2029) are added so that no paragraph is longer than
// maxRun characters; `breaks` holds their indexes in `text`.
struct DisplayText {
    QString text;
    std::vector<int> breaks;
};
// runBefore: how many characters the paragraph that the text joins holds already.
DisplayText BreakForDisplay(QStringView text, int runBefore, int maxRun);

class TextPane : public QPlainTextEdit {
    Q_OBJECT

public:
    // The longest run the pane lays out as one paragraph.
    static constexpr int kMaxRun = 2000;

    explicit TextPane(QWidget* parent = nullptr);

    // These take the place of QPlainTextEdit's own: they keep display breaks out of the text,
    // and every line end comes back as LF.
    // setPlainText is one change of the pane and, like the base's, clears the undo history.
    QString toPlainText() const;
    void setPlainText(const QString& text);

    // Adds text at the end as one change of the pane: a step of loading a text, so it too
    // clears the undo history.
    void AppendText(const QString& text);

    // Replaces the selection of `cursor` with `text` as one change; the cursor ends after it.
    void InsertText(QTextCursor& cursor, const QString& text);

    // The length of the text, and the text between two of its positions, as toPlainText
    // would give them, without taking all of it.
    qsizetype TextLength() const;
    QString TextOf(qsizetype from, qsizetype to) const;

    // Positions in the text (as toPlainText gives it) and in the document (which also holds
    // the display breaks) of the same place.
    int DocumentPosition(qsizetype textPosition) const;
    qsizetype TextPosition(int documentPosition) const;

    // Whether the line holding a document position is wholly in view.
    bool PositionVisible(int position) const;
    // Scrolls the line holding a document position to the top of the view, with the line
    // before it when that is in the same paragraph. Costs the same wherever the position is.
    void RevealPosition(int position);
    // The document position shown at the view's top left; it changes when the view scrolls.
    int TopPosition() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Replaces the text, or adds to its end, as a load: nothing to undo.
    void Load(const QString& text, bool replace);
    // The text between two document positions, without display breaks.
    QString TextBetween(int from, int to) const;
    // The document positions of the display breaks, made when first needed after a change.
    const std::vector<int>& DisplayBreaks() const;

    mutable std::vector<int> displayBreaks_;
    mutable bool displayBreaksKnown_ = false;
};
