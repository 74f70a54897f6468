#include "text/BookPositions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include "app/SettingsStore.h"

namespace {

// Newest first: [path, size, modified, position] each. A damaged value reads as no
// positions at all, and is replaced by the next one remembered.
QJsonArray Load(const SettingsStore& settings) {
    return QJsonDocument::fromJson(settings.Get(BookPositions::Key()).toUtf8()).array();
}

bool Matches(const QJsonValue& entry, const BookIdentity& book) {
    const QJsonArray e = entry.toArray();
    return e.size() == 4 && e[0].toString() == book.path &&
           e[1].toString() == QString::number(book.size) &&
           e[2].toString() == QString::number(book.modifiedNs);
}

}  // namespace

std::optional<qsizetype> BookPositions::Find(const BookIdentity& book) const {
    for (const QJsonValue& entry : Load(settings_)) {
        if (Matches(entry, book)) {
            bool ok = false;
            const qsizetype position = entry.toArray()[3].toString().toLongLong(&ok);
            if (ok && position >= 0) {
                return position;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void BookPositions::Remember(const BookIdentity& book, qsizetype position) {
    const QJsonArray old = Load(settings_);
    // Numbers as text: a modification time in nanoseconds does not fit a double.
    // Appended, not braced: a braced array holding one array is that array itself to some
    // compilers.
    QJsonArray updated;
    updated.append(QJsonArray{book.path, QString::number(book.size),
                              QString::number(book.modifiedNs), QString::number(position)});
    for (const QJsonValue& entry : old) {
        if (updated.size() >= limit_) {
            break;
        }
        if (!Matches(entry, book) && entry.toArray().size() == 4) {
            updated.append(entry);
        }
    }
    settings_.Save(Key(), QString::fromUtf8(QJsonDocument(updated).toJson(QJsonDocument::Compact)));
}
