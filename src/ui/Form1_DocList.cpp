/*
 * Keeps the list of books to convert, one path per row of ListView1, and handles every way a row
 * gets in or out. Paths come from the file dialog, from dropped local files, or from a folder scan
 * that AddQueue runs as a numbered job and hands back in batches through RowsReady. Mouse handlers
 * share DragButtonDown, DragItem and HoverItem to reorder rows by dragging, and ForgetRow or
 * ClearRows must null those pointers before any row is deleted. Row numbers given to RowText and
 * DragScrollRow are 1-based; Qt's are 0-based.
 */
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QUrl>
#include <algorithm>

#include "app/AppContext.h"
#include "app/ErrorReport.h"
#include "app/FileRoutines.h"
#include "app/SettingsStore.h"
#include "doclist/DragScroll.h"
#include "doclist/FolderPicker.h"
#include "doclist/FolderScan.h"
#include "ui/DocListView.h"
#include "ui/Form1.h"

namespace {

// Both folder pickers, the one for adding a folder and the one for the output folder, show this
// prompt.
const QString kPickerPrompt = QStringLiteral("Please select folder:");

}  // namespace

void Form1::WireDocListEvents() {
    // The queue must exist before QueueAddition, PendingAdditions or StopAdditions run, since they
    // dereference addQueue_ without a check.
    addQueue_ = new AddQueue(this);
    connect(addQueue_, &AddQueue::RowsReady, this,
            [this](const QStringList& rows) { AddRows(rows); });
    // Scan failures are reported under the AddFolder / GetSubDirectories2016 names with the scan
    // location prefix, so the report names the folder scan and not the Form1 button that started
    // it.
    connect(addQueue_, &AddQueue::ScanFailed, this, [this](const VbError& error, int line) {
        ErrorGuard guard(ctx_.prompts(), QStringLiteral("AddFolder"),
                         QStringLiteral("GetSubDirectories2016"),
                         QString::fromLatin1(kScanLocationPrefix));
        guard.Report(error, line);
    });
    // Erasing the entry ends the life of the BusyToken stored for this job in QueueAddition.
    connect(addQueue_, &AddQueue::JobFinished, this, [this](quint64 job) { busyJobs_.erase(job); });

    auto* list = static_cast<DocListView*>(ListView1);
    // MouseDown runs for every button. ItemClick runs only for a left press on a row, so a right
    // press or a press on empty space sets DragButtonDown without choosing a row to drag.
    list->onPress = [this](Qt::MouseButton button, QTreeWidgetItem* item) {
        ListView1_MouseDown(button);
        if (item && button == Qt::LeftButton) {
            ListView1_ItemClick(item);
        }
    };
    list->onMove = [this](const QPoint& pos) { ListView1_MouseMove(pos); };
    list->onRelease = [this] { ListView1_MouseUp(); };
    list->onDoubleClick = [this] { ListView1_DblClick(); };
    list->onKey = [this](int key) {
        ListView1_KeyDown(key);
        // Only Delete is reported back as taken; every other key returns false.
        return key == Qt::Key_Delete;
    };
    // The drop handler repeats this same test before it queues anything.
    list->acceptsDrop = [this](const QMimeData* dropped) { return ListView1_OLEDragOver(dropped); };
    list->onDrop = [this](const QMimeData* dropped) { ListView1_OLEDragDrop(dropped); };

    connect(PushButton1, &QPushButton::clicked, this, [this] { PushButton1_Click(); });
    connect(PushButton3, &QPushButton::clicked, this, [this] { PushButton3_Click(); });
    connect(PushButton9, &QPushButton::clicked, this, [this] { PushButton9_Click(); });
    connect(PushButton10, &QPushButton::clicked, this, [this] { PushButton10_Click(); });
}

// ---- Rows ----

void Form1::AddRow(const QString& path) {
    // A QTreeWidgetItem built with the tree as parent is appended as the last top-level row.
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, path);
}

// The items are built without a parent and inserted with one addTopLevelItems call, so a large
// batch from a folder scan goes in as one insertion rather than one per row.
void Form1::AddRows(const QStringList& paths) {
    QList<QTreeWidgetItem*> items;
    items.reserve(paths.size());
    for (const QString& path : paths) {
        auto* item = new QTreeWidgetItem;
        item->setText(0, path);
        items << item;
    }
    ListView1->addTopLevelItems(items);
}

int Form1::RowCount() const {
    return ListView1->topLevelItemCount();
}

QString Form1::RowText(int index) const {
    // Row numbers are 1-based: RowText(1) is the top row. An index out of range makes topLevelItem
    // return null, and then the result is an empty string.
    QTreeWidgetItem* item = ListView1->topLevelItem(index - 1);
    return item ? item->text(0) : QString();
}

QStringList Form1::Rows() const {
    QStringList rows;
    rows.reserve(RowCount());
    // The loop runs from 1 to RowCount inclusive to match the 1-based RowText.
    for (int i = 1; i <= RowCount(); ++i) {
        rows << RowText(i);
    }
    return rows;
}

// DragItem and HoverItem are raw pointers into the tree, so they are cleared before the item is
// deleted; otherwise a later mouse move would touch freed memory.
void Form1::ForgetRow(QTreeWidgetItem* item) {
    if (DragItem == item) {
        DragItem = nullptr;
    }
    if (HoverItem == item) {
        HoverItem = nullptr;
    }
}

void Form1::RemoveSelectedRow() {
    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    if (selected.isEmpty()) {
        return;
    }
    // Only the first selected row is removed, even when more are selected.
    QTreeWidgetItem* item = selected.first();
    ForgetRow(item);
    delete item;
    // The removal leaves nothing selected, so a second Delete removes nothing by surprise.
    ListView1->clearSelection();
}

void Form1::ClearRows() {
    // The pointers are nulled first because clear() deletes every item they could point at.
    DragItem = nullptr;
    HoverItem = nullptr;
    ListView1->clear();
}

// ---- Mouse and keys ----

void Form1::ListView1_ItemClick(QTreeWidgetItem* item) {
    const QString path = item->text(0);
    emit BookRequested(path);
    ShowBookText(path);

    // The cursor file is loaded once. If drag.ico is missing or will not load, the closed hand is
    // used and dragPointerLoaded_ stays false, so the next click tries the file again.
    if (!dragPointerLoaded_) {
        const QString file = ctx_.ApplicationFolder() + "/drag.ico";
        QPixmap image;
        if (PathExists(file) && image.load(file)) {
            dragPointer_ = QCursor(image);
            dragPointerLoaded_ = true;
        } else {
            dragPointer_ = QCursor(Qt::ClosedHandCursor);
        }
    }
    ListView1->viewport()->setCursor(dragPointer_);

    const QList<QTreeWidgetItem*> selected = ListView1->selectedItems();
    // The selection wins over the clicked item, which is the fallback when nothing is selected.
    DragItem = selected.isEmpty() ? item : selected.first();
}

void Form1::ListView1_MouseDown(Qt::MouseButton /*button*/) {
    DragButtonDown = true;
}

void Form1::ListView1_MouseUp() {
    DragButtonDown = false;
    ListView1->viewport()->unsetCursor();
}

void Form1::ListView1_MouseMove(const QPoint& pos) {
    if (!IsBusy()) {
        SetMousePointer(Pointer::Default);
    }
    if (!DragButtonDown) {
        return;
    }
    // HoverItem is valid only inside this call and is reset to null at the end.
    HoverItem = ListView1->itemAt(pos);
    // Rows are reordered by swapping their texts, not by moving items. For example, dragging row 2
    // "a" onto row 3 "b" gives row 2 "b" and row 3 "a", and DragItem becomes row 3, so further
    // movement keeps carrying "a". Two rows with identical text are never swapped.
    if (HoverItem && DragItem && HoverItem->text(0) != DragItem->text(0)) {
        const QString dragged = DragItem->text(0);
        DragItem->setText(0, HoverItem->text(0));
        HoverItem->setText(0, dragged);
        ListView1->setCurrentItem(HoverItem);
        HoverItem->setSelected(true);
        DragItem = HoverItem;

        const int index = ListView1->indexOfTopLevelItem(HoverItem) + 1;
        const int visible = ListView1->viewport()->height();
        const int rowHeight = ListView1->visualItemRect(HoverItem).height();
        // The scroll band is one row high, capped at a third of the viewport and at least 4 px.
        // With 20 px rows and a 300 px viewport, min(20,100)=20. With a 9 px viewport,
        // min(20,3)=3, which is raised to 4.
        const int edge = std::max(4, std::min(rowHeight, visible / 3));
        const int target = DragScrollRow(pos.y(), visible, edge, index, RowCount());
        // A result of 0 or less leaves the view where it is; a positive target is turned back into
        // a 0-based index.
        if (target > 0) {
            ListView1->scrollToItem(ListView1->topLevelItem(target - 1));
        }
    }
    HoverItem = nullptr;
}

void Form1::ListView1_KeyDown(int key) {
    if (key != Qt::Key_Delete) {
        return;
    }
    // Delete does nothing while the form is busy or the list is empty.
    if (!IsBusy() && RowCount() > 0) {
        RemoveSelectedRow();
    }
}

void Form1::ListView1_DblClick() {
    // A double click removes the selected row under the same guard as the Delete key.
    if (!IsBusy() && RowCount() > 0) {
        RemoveSelectedRow();
    }
}

void Form1::PushButton10_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton10_Click"));
    guard.Step(100, [&] {
        if (!IsBusy()) {
            ClearRows();
        }
    });
}

// ---- Adding ----

bool Form1::ListView1_OLEDragOver(const QMimeData* dropped) const {
    // A drop is accepted only when every URL is a local file; a single remote URL rejects the
    // whole drop.
    if (!dropped || !dropped->hasUrls()) {
        return false;
    }
    const QList<QUrl> urls = dropped->urls();
    return !urls.isEmpty() &&
           std::all_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
}

void Form1::ListView1_OLEDragDrop(const QMimeData* dropped) {
    if (!ListView1_OLEDragOver(dropped)) {
        return;
    }
    QList<AddItem> items;
    for (const QUrl& url : dropped->urls()) {
        // Each dropped path becomes a Dropped item with its third field left empty; only folder
        // scans carry a pattern.
        items << AddItem{AddItem::Kind::Dropped, url.toLocalFile(), {}};
    }
    QueueAddition(std::move(items));
}

void Form1::QueueAddition(QList<AddItem> items, BusyToken busy) {
    // The job id returned by Enqueue keys the busy token. A token is stored only if it is held,
    // and drops call this without one.
    const quint64 job = addQueue_->Enqueue(std::move(items));
    if (busy.Held()) {
        busyJobs_[job] = std::move(busy);
    }
}

int Form1::PendingAdditions() const {
    return addQueue_->PendingJobs();
}

void Form1::StopAdditions() {
    // Jobs are cancelled before the tokens are cleared; the clear ends every stored token at once.
    addQueue_->CancelAll();
    busyJobs_.clear();
}

void Form1::PushButton3_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton3_Click"));
    // The window's one shared dialog: what is set here stays for the text-file dialogs.
    FileDialogState& dialog = CommonDialog1;
    guard.Step(100, [&] {
        dialog.fileName.clear();
        dialog.title = QStringLiteral("Add File(s) - Use Ctrl & Shift to select multiple files");
        dialog.filter = QStringLiteral("EPUB Files (*.epub)|*.epub");
        dialog.flags = DialogFlags::AllowMultiSelect | DialogFlags::Explorer |
                       DialogFlags::LongNames | DialogFlags::ReadOnly;
        dialog.maxFileSize = 30000;
    });
    bool chosen = false;
    bool tooMany = false;
    guard.Step(102, [&] {
        try {
            chosen = ctx_.prompts().ShowOpen(dialog);
        } catch (const VbError& e) {
            // Only the buffer-too-small error is handled here; any other error is rethrown to the
            // guard's step.
            if (e.Number() != kDialogBufferTooSmall) {
                throw;
            }
            tooMany = true;
        }
    });
    if (tooMany) {
        ctx_.MsgBox(
            QStringLiteral("You've selected too many files to add.\r\r"
                           "Please try adding via the \"Add All\" button."));
        return;
    }
    if (!chosen || dialog.fileName.isEmpty()) {
        return;
    }
    // A single selection comes back as one full path. A multiple selection comes back
    // NUL-separated: the folder first, then the names. For example, ["dir","a.epub","b.epub"]
    // gives dir/a.epub and dir/b.epub, each passed through NormalizeBackslashes; a single path is
    // added as it stands.
    const QStringList parts = dialog.fileName.split(QChar(0));
    if (parts.size() == 1) {
        guard.Step(104, [&] { AddRow(parts.first()); });
        return;
    }
    QStringList paths;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        // Empty parts, such as one after a trailing NUL, are skipped.
        if (!parts[i].isEmpty()) {
            paths << NormalizeBackslashes(parts.first() + "/" + parts[i]);
        }
    }
    guard.Step(106, [&] { AddRows(paths); });
}

void Form1::PushButton1_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton1_Click"));
    SettingsStore& settings = ctx_.settings();
    const QString extension = QStringLiteral("epub");
    // "Extension" is saved before the folder is chosen, so it is stored even if the picker is
    // cancelled.
    guard.Step(100, [&] { settings.Save(QStringLiteral("Extension"), extension); });
    guard.Step(102, [&] { lastFolder_ = settings.Get(QStringLiteral("LastFolder"), QString()); });
    QString folder;
    guard.Step(104, [&] { folder = BrowseForFolder(ctx_.prompts(), kPickerPrompt, lastFolder_); });
    // An empty result means the picker was cancelled, and neither LastFolder nor the list changes.
    if (folder.isEmpty()) {
        return;
    }
    guard.Step(106, [&] {
        lastFolder_ = folder;
        settings.Save(QStringLiteral("LastFolder"), folder);
    });
    BusyToken busy;
    // If this step fails, busy stays a default token and the job below is still queued, just
    // without one.
    guard.Step(108, [&] { busy = BusyToken(*this); });
    // The job keeps the busy share until it has delivered its last rows.
    guard.Step(110, [&] {
        // The scan pattern is built from the extension, here "*.epub".
        QueueAddition({AddItem{AddItem::Kind::FolderFiles, folder, "*." + extension}},
                      std::move(busy));
    });
}

// ---- Output folder ----

void Form1::PushButton9_Click() {
    ErrorGuard guard(ctx_.prompts(), QStringLiteral("Form1"), QStringLiteral("PushButton9_Click"));
    // The picker starts in LastFolder, the add-folder choice, but the result is saved under
    // LastFolderDot, so the two folders are remembered separately.
    guard.Step(100,
               [&] { lastFolder_ = ctx_.settings().Get(QStringLiteral("LastFolder"), QString()); });
    QString folder;
    guard.Step(102, [&] { folder = BrowseForFolder(ctx_.prompts(), kPickerPrompt, lastFolder_); });
    if (folder.isEmpty()) {
        return;
    }
    guard.Step(104, [&] {
        lastFolderDot_ = folder;
        ctx_.settings().Save(QStringLiteral("LastFolderDot"), folder);
    });
    // The box always ends with a slash: "/out" becomes "/out/", and "/out/" is left unchanged.
    guard.Step(106, [&] { Text3->setText(folder.endsWith('/') ? folder : folder + "/"); });
}
