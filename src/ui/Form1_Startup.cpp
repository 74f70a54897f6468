#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QTreeWidget>
#include <QUrl>
#include <memory>

#include "ui/Form1.h"

QIcon Form1::ApplicationIcon() {
    // Every rendered size, so the desktop never has to scale a small image up.
    QIcon icon;
    const QDir icons(QStringLiteral(":/vocalyre/icons"));
    for (const QString& name : icons.entryList({QStringLiteral("*.png")}, QDir::Files)) {
        icon.addFile(icons.filePath(name));
    }
    return icon;
}

void Form1::OpenStartupFiles(const QStringList& arguments) {
    QList<AddItem> items;
    for (const QString& argument : arguments) {
        if (argument.isEmpty()) {
            continue;
        }
        // A file manager may hand over URLs: local ones name their file, others cannot
        // be listed, as a drop of them is refused. A relative path means the folder the
        // program was started in, whatever becomes the current folder later.
        QString path = argument;
        const QUrl url(argument);
        if (argument.startsWith(QStringLiteral("file:")) ||
            (url.scheme().size() > 1 && argument.contains(QStringLiteral("://")))) {
            if (!url.isLocalFile()) {
                continue;
            }
            path = url.toLocalFile();
        }
        items << AddItem{
            AddItem::Kind::Dropped, QDir::cleanPath(QFileInfo(path).absoluteFilePath()), {}};
    }
    if (items.isEmpty()) {
        return;
    }

    const int firstRow = RowCount() + 1;
    const quint64 job = addQueue_->Enqueue(std::move(items));
    auto finished = std::make_shared<QMetaObject::Connection>();
    *finished = connect(addQueue_, &AddQueue::JobFinished, this,
                        [this, job, firstRow, finished](quint64 done) {
                            if (done != job) {
                                return;
                            }
                            disconnect(*finished);
                            // Rows removed meanwhile leave nothing to show.
                            QTreeWidgetItem* first = ListView1->topLevelItem(firstRow - 1);
                            if (!first) {
                                return;
                            }
                            ListView1->setCurrentItem(first);
                            const QString path = first->text(0);
                            if (FirstPaintPending && !unpacking_) {
                                // The converter is only written at the first paint, which has not
                                // come yet: the book waits for it, as it would while the converter
                                // is being written.
                                conversionBusy_ = BusyToken(*this);
                                bookAfterUnpack_ = path;
                                return;
                            }
                            ShowBookText(path);
                        });
}
