#include <QTreeWidget>

#include "ui/Form1.h"

void Form1::AddRow(const QString& path) {
    auto* item = new QTreeWidgetItem(ListView1);
    item->setText(0, path);
}

int Form1::RowCount() const {
    return ListView1->topLevelItemCount();
}

QString Form1::RowText(int index) const {
    QTreeWidgetItem* item = ListView1->topLevelItem(index - 1);
    return item ? item->text(0) : QString();
}

QStringList Form1::Rows() const {
    QStringList rows;
    for (int i = 1; i <= RowCount(); ++i) {
        rows << RowText(i);
    }
    return rows;
}

void Form1::ClearRows() {
    ListView1->clear();
}
