#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "text/ProcessRunner.h"
#include "text/TextFiles.h"
#include "ui/Form1.h"

namespace {
const QString kTextFilter = QStringLiteral("Text Files (*.txt)|*.txt|All Files (*.*)|*.*|");
// Long names, explorer style, multiple selection, read-only box ticked; no overwrite prompt.
constexpr quint32 kSaveFlags = 2621953;
}  // namespace

void Form1::WireTextEvents() {
    connect(PushButton4, &QPushButton::clicked, this, [this] { PushButton4_Click(); });
    connect(PushButton5, &QPushButton::clicked, this, [this] { PushButton5_Click(); });
    connect(PushButton6, &QPushButton::clicked, this, [this] { PushButton6_Click(); });
}

EpubTextReader& Form1::BookReader() {
    if (!bookReader_) {
        bookReader_ = std::make_unique<EpubTextReader>(ctx_.TempFolderForPrograms());
        connect(bookReader_.get(), &EpubTextReader::errorRaised, this,
                [this](const QString& module, const QString& procedure, int line,
                       const VbError& error) {
                    ErrorGuard(ctx_.prompts(), module, procedure).Report(error, line);
                });
        connect(bookReader_.get(), &EpubTextReader::textReady, this,
                [this](const QString& bookPath, const QString& text) {
                    BookLeaving();
                    Text2->setPlainText(text);
                    BookShown(bookPath, text);
                });
        // The reader is busy from the first request until the newest one is delivered or
        // everything is cancelled; a newer request takes over the older one's share.
        connect(bookReader_.get(), &EpubTextReader::busyChanged, this, [this](bool busy) {
            if (!busy) {
                conversionBusy_.Release();
                for (auto& then : std::exchange(afterConversion_, {})) {
                    then();
                }
            }
        });
    }
    return *bookReader_;
}

void Form1::ShowBookText(const QString& bookPath, std::function<void()> then) {
    // Every conversion shows the hourglass as it starts, also when one is running already.
    conversionBusy_ = BusyToken(*this);
    if (then) {
        afterConversion_.push_back(std::move(then));
    }
    BookReader().SetConvertTimeout(StoredConvertTimeout(ctx_.settings()));
    if (unpacking_) {
        // The converter is still being written; the book waits for it rather than running
        // a missing or half-written program and showing no text.
        bookAfterUnpack_ = bookPath;
        return;
    }
    BookReader().Request(bookPath);
}

void Form1::ShowBookAfterUnpack() {
    if (!bookAfterUnpack_.isEmpty()) {
        BookReader().Request(std::exchange(bookAfterUnpack_, QString()));
    }
}

bool Form1::TextWorkRunning() const {
    return unpacking_ || (bookReader_ && bookReader_->Busy());
}

void Form1::StopTextWork() {
    stopUnpack_ = true;
    bookAfterUnpack_.clear();
    afterConversion_.clear();
    conversionBusy_.Release();
    if (bookReader_) {
        bookReader_->CancelAll();
    }
    if (unpackWorker_.joinable()) {
        unpackWorker_.join();
    }
}

void Form1::PushButton4_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton4_Click"));
    guard.Step(100, [&] {
        CommonDialog1.fileName.clear();
        CommonDialog1.filter = kTextFilter;
        ctx_.prompts().ShowOpen(CommonDialog1);
    });
    if (CommonDialog1.fileName.isEmpty()) {
        return;
    }
    BusyToken busy;
    guard.Step(104, [&] { busy = BusyToken(*this); });
    guard.Step(106, [&] { Text2->clear(); });
    QStringList blocks;
    guard.Step(108, [&] { blocks = ReadFileToStringFSO(ctx_.prompts(), CommonDialog1.fileName); });
    guard.Step(110, [&] {
        // Appending at the end keeps the pane fast for large texts; each block is one
        // change of the pane, as when the text grows block by block.
        Text2->setUpdatesEnabled(false);
        for (const QString& block : blocks) {
            if (!block.isEmpty()) {
                Text2->AppendText(block);
            }
        }
        Text2->setUpdatesEnabled(true);
        Text2->moveCursor(QTextCursor::Start);
    });
    guard.Step(112, [&] { busy.Release(); });
}

void Form1::PushButton5_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton5_Click"));
    guard.Step(100, [&] {
        CommonDialog1.fileName.clear();
        CommonDialog1.flags = kSaveFlags;
        CommonDialog1.title = QStringLiteral("Save");
        CommonDialog1.filter = kTextFilter;
        ctx_.prompts().ShowSave(CommonDialog1);
    });
    if (CommonDialog1.fileName.isEmpty()) {
        return;
    }
    BusyToken busy;
    guard.Step(104, [&] { busy = BusyToken(*this); });
    guard.Step(106, [&] {
        // The pane keeps lines, not line-end bytes; a text box's lines end in CR LF.
        QString text = Text2->toPlainText();
        text.replace('\n', QStringLiteral("\r\n"));
        SaveTextFile(text, CommonDialog1.fileName);
    });
    guard.Step(108, [&] { busy.Release(); });
}

void Form1::PushButton6_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton6_Click"));
    guard.Step(100, [&] { Text2->clear(); });
}
