#pragma once
// Where the reading of each book stopped, remembered with the settings across restarts:
// a text position in the book's converted text, for the most recent books only, keyed by
// the book's path, size and modification time (a changed book starts afresh).

#include <QString>
#include <optional>

#include "text/TextCache.h"

class SettingsStore;

class BookPositions {
public:
    static constexpr int kLimit = 500;

    explicit BookPositions(SettingsStore& settings, int limit = kLimit)
        : settings_(settings), limit_(limit) {}

    std::optional<qsizetype> Find(const BookIdentity& book) const;
    // Notes the position as the book's newest; the books used longest ago beyond the
    // limit are forgotten. Raises when the settings cannot be written.
    void Remember(const BookIdentity& book, qsizetype position);

    // The settings key the positions are kept under.
    static QString Key() { return QStringLiteral("Reading Positions"); }

private:
    SettingsStore& settings_;
    int limit_;
};
