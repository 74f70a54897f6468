/*
 * Keeps named text values in a per-user INI file and turns stored texts back into numbers and
 * Booleans. Every read and write goes through one cached QSettings object, which Open replaces
 * whenever a different application name is asked for. Reads sync first, so they see what another
 * process wrote. Writes sync at once and raise VbError when the folder or the file cannot be
 * written.
 */
#include "app/SettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <cmath>
#include <limits>

#include "app/VbError.h"

// An empty root falls back to Qt's per-user generic configuration folder; a given root is used as
// it stands.
SettingsStore::SettingsStore(QString configRoot) : configRoot_(std::move(configRoot)) {
    if (configRoot_.isEmpty()) {
        configRoot_ = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    }
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::FilePath(const QString& appName) const {
    // The file name comes from kSettingsSection whatever section is asked for, so every section of
    // one application shares one file, with sections kept as INI groups.
    return configRoot_ + "/" + appName + "/" + QString::fromLatin1(kSettingsSection) + ".conf";
}

QSettings& SettingsStore::Open(const QString& appName) const {
    // The cache is mutable so const getters can still create or swap it; switching application
    // name drops the previous object.
    if (!settings_ || openApp_ != appName) {
        settings_ = std::make_unique<QSettings>(FilePath(appName), QSettings::IniFormat);
        openApp_ = appName;
    }
    return *settings_;
}

QString SettingsStore::GetSetting(const QString& appName, const QString& section,
                                  const QString& key, const QString& defaultValue) const {
    QSettings& s = Open(appName);
    s.sync();  // pick up what another running copy wrote
    const QString fullKey = section + "/" + key;
    if (!s.contains(fullKey)) {
        return defaultValue;
    }
    const QVariant v = s.value(fullKey);
    // A hand-edited file may hold an unquoted list; take it back as the text it was.
    if (v.userType() == QMetaType::QStringList) {
        return v.toStringList().join(", ");
    }
    return v.toString();
}

void SettingsStore::SaveSetting(const QString& appName, const QString& section, const QString& key,
                                const QString& value) {
    QSettings& s = Open(appName);
    const QString folder = QFileInfo(FilePath(appName)).absolutePath();
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be made
    // raises.
    if (!QDir().mkpath(folder)) {
        throw VbError(ErrorNumber::PathFileAccess, "Cannot create the settings folder " + folder,
                      "SaveSetting");
    }
    s.setValue(section + "/" + key, value);
    s.sync();
    // The status is read after sync because QSettings writes lazily; only then does it reflect the
    // write to disk.
    if (s.status() == QSettings::AccessError) {
        // Forget the unwritten value so the next read tells the truth.
        settings_.reset();
        throw VbError(ErrorNumber::PathFileAccess,
                      "Cannot write the settings file " + FilePath(appName), "SaveSetting");
    }
}

QString SettingsStore::Get(const QString& key, const QString& defaultValue) const {
    return GetSetting(QString::fromLatin1(kSettingsApp), QString::fromLatin1(kSettingsSection), key,
                      defaultValue);
}

void SettingsStore::Save(const QString& key, const QString& value) {
    SaveSetting(QString::fromLatin1(kSettingsApp), QString::fromLatin1(kSettingsSection), key,
                value);
}

// Takes blanks, an optional sign, ASCII digits with at most one point, then an exponent only if
// digits follow it, and converts just that span: " -3.5e2kg" gives -350, "7e" gives 7, ".5" gives
// 0.5, "+" and "abc" give 0.
double LeadingNumber(const QString& text) {
    int i = 0;
    const int n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
        ++i;
    }
    const int start = i;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    int digits = 0;
    // isDigit alone would also accept digits of other scripts, so the code point is limited to
    // ASCII.
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
        ++i;
        ++digits;
    }
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    int end = i;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        int j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) {
            ++j;
        }
        int expDigits = 0;
        while (j < n && text[j].isDigit() && text[j].unicode() < 128) {
            ++j;
            ++expDigits;
        }
        if (expDigits > 0) {
            end = j;
        }
    }
    bool ok = false;
    const double value = text.mid(start, end - start).toDouble(&ok);
    return ok ? value : 0.0;
}

// NaN gives 0, and results outside int's range are clamped to its ends: 2.5 gives 2, 3.5 gives 4,
// -2.5 gives -2, 1e12 gives the int maximum.
int RoundHalfEven(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    const double r = std::nearbyint(value);  // the default rounding mode rounds halves to even
    // The clamp is tested on the rounded double before the cast, so the cast never overflows.
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(r);
}

// "2.5 pages" gives 2 and "3.5" gives 4.
int ReadWholeNumber(const QString& text) {
    return RoundHalfEven(LeadingNumber(text));
}

bool ReadBoolean(const QString& text) {
    // Unlike LeadingNumber, the whole trimmed text must be a number: "1" and "-0.5" give true, "0"
    // gives false, and "1 x", "yes" or an empty text raise error 13.
    const QString t = text.trimmed();
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0) {
        return false;
    }
    bool ok = false;
    const double value = t.toDouble(&ok);
    if (!ok) {
        throw VbError(ErrorNumber::TypeMismatch, QStringLiteral("Type mismatch"));
    }
    return value != 0.0;
}

QString NumberText(int value) {
    return QString::number(value);
}

QString BooleanText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}
