#pragma once
// The document list control: a one-column report list whose mouse, key and drop events go
// to the window's handlers instead of the tree view's own selection dragging.

#include <QTreeWidget>
#include <functional>

class QMimeData;

class DocListView : public QTreeWidget {
    Q_OBJECT

public:
    explicit DocListView(QWidget* parent = nullptr);

    // The window's handlers; each is optional.
    std::function<void(Qt::MouseButton button, QTreeWidgetItem* item)> onPress;
    std::function<void(const QPoint& pos)> onMove;
    std::function<void()> onRelease;
    std::function<void()> onDoubleClick;
    // Returns true when the key was handled.
    std::function<bool(int key)> onKey;
    std::function<bool(const QMimeData* data)> acceptsDrop;
    std::function<void(const QMimeData* data)> onDrop;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};
