#pragma once
// The per-user store of remembered values: texts under an application name, a section
// and a key. Kept as an INI file in the user's configuration folder; every write goes
// to disk at once, so nothing already changed is lost.

#include <QString>
#include <memory>

class QSettings;

inline constexpr const char kSettingsApp[] = "Brindlewick";
inline constexpr const char kSettingsSection[] = "Vocalyre";

class SettingsStore {
public:
    // configRoot: the folder that holds one sub-folder per application name; empty for
    // the user's XDG configuration folder.
    explicit SettingsStore(QString configRoot = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // The stored text, or the default when the key does not exist. A key stored with an
    // empty text gives the empty text.
    QString GetSetting(const QString& appName, const QString& section, const QString& key,
                       const QString& defaultValue) const;
    // Creates or overwrites the key. Raises when the value cannot reach the disk.
    void SaveSetting(const QString& appName, const QString& section, const QString& key,
                     const QString& value);

    // Shorthands for the application's own section.
    QString Get(const QString& key, const QString& defaultValue = {}) const;
    void Save(const QString& key, const QString& value);

    QString FilePath(const QString& appName = QString::fromLatin1(kSettingsApp)) const;

private:
    QSettings& Open(const QString& appName) const;

    QString configRoot_;
    mutable QString openApp_;
    mutable std::unique_ptr<QSettings> settings_;
};

// Readers of stored texts.
// The leading numeric part of a text (leading blanks skipped, "." as the decimal point);
// 0 when the text does not begin with a number.
double LeadingNumber(const QString& text);
// Rounds to the nearest whole number, halves to the even neighbour.
int RoundHalfEven(double value);
// LeadingNumber rounded halves-to-even.
int ReadWholeNumber(const QString& text);
// "True"/"False" in any letter case, or a number (0 is false). Any other text raises
// "Type mismatch".
bool ReadBoolean(const QString& text);
// Numbers and Booleans as the store keeps them: "-3", "True".
QString NumberText(int value);
QString BooleanText(bool value);
