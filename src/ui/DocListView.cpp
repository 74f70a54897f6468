#include "ui/DocListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMouseEvent>

DocListView::DocListView(QWidget* parent) : QTreeWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Rows move only by the window's own swap walk; they never leave as dragged data.
    setDragEnabled(false);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
}

void DocListView::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* item = itemAt(event->position().toPoint());
    if (item) {
        // Selects the row and makes it current.
        QTreeWidget::mousePressEvent(event);
    } else {
        // A press below the rows keeps the selection, so a double-click there still acts
        // on the selected row.
        setFocus(Qt::MouseFocusReason);
        event->accept();
    }
    if (onPress) {
        onPress(event->button(), item);
    }
}

void DocListView::mouseMoveEvent(QMouseEvent* event) {
    // The tree's own handling would move the selection and scroll on its own.
    event->accept();
    if (onMove) {
        onMove(event->position().toPoint());
    }
}

void DocListView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidget::mouseReleaseEvent(event);
    if (onRelease) {
        onRelease();
    }
}

void DocListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click is a press on the list, not a second click on
    // the row.
    event->accept();
    if (onPress) {
        onPress(event->button(), nullptr);
    }
    if (onDoubleClick) {
        onDoubleClick();
    }
}

void DocListView::keyPressEvent(QKeyEvent* event) {
    if (onKey && onKey(event->key())) {
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void DocListView::dragEnterEvent(QDragEnterEvent* event) {
    if (acceptsDrop && acceptsDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DocListView::dragMoveEvent(QDragMoveEvent* event) {
    if (acceptsDrop && acceptsDrop(event->mimeData())) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void DocListView::dragLeaveEvent(QDragLeaveEvent* event) {
    event->accept();
}

void DocListView::dropEvent(QDropEvent* event) {
    if (!acceptsDrop || !acceptsDrop(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    if (onDrop) {
        onDrop(event->mimeData());
    }
}
