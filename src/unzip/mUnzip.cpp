/*
 * Binds cUnzip to the engine. VBUnzip stores the component in a thread-local pointer, converts the
 * option record and name lists into the engine's byte records and runs the engine, whose
 * call-backs find the component through that pointer to raise its events. The password-refused
 * flag is reset at the start of each run, so one refusal ends every later password request in that
 * run. Each call-back catches everything so no exception reaches the engine, and VBUnzip raises
 * failures again with its own source.
 */
#include "unzip/mUnzip.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QTime>
#include <cstring>

#include "app/VbError.h"
#include "unzip/UnzipEngine.h"
#include "unzip/cUnzip.h"

namespace {
// One run per thread at a time: the call-backs find their component here.
thread_local cUnzip* currentUnzip = nullptr;
// Set when the user cancels or gives an empty password; later requests in the same run answer 1
// without asking.
thread_local bool passwordRefused = false;

QString ProgramName() {
    const QString path = QCoreApplication::instance() ? QCoreApplication::applicationFilePath()
                                                      : QStringLiteral("vocalyre");
    // Without an application object a fixed name is used; only the base name without extension
    // prefixes error sources.
    return QFileInfo(path).completeBaseName();
}

QString FromEngine(const char* text, qsizetype length = -1) {
    if (!text) {
        return {};
    }
    // A length of -1 measures up to the NUL; an explicit length reads text that has no terminator.
    return QString::fromUtf8(text, length < 0 ? qsizetype(std::strlen(text)) : length);
}
}  // namespace

cUnzip* CurrentUnzip() {
    return currentUnzip;
}

bool PasswordRefused() {
    return passwordRefused;
}

void FillNameTable(UnzipNameTable& table, const QStringList& names) {
    // 1,023 names plus the empty terminator fill exactly the 1,024 pointers.
    if (names.size() > kMaxUnzipNames) {
        throw VbError(9, QStringLiteral("Subscript out of range"), ProgramName() + ".VBUnzip");
    }
    // Pointers are taken only once storage is complete, and they point into storage, so the table
    // must outlive the engine call.
    table.pointers.fill(nullptr);
    table.storage.clear();
    table.storage.reserve(names.size() + 1);
    for (const QString& n : names) {
        table.storage.push_back(n.toUtf8());
    }
    // The empty text ends the list for the engine; the pointers after it stay null.
    table.storage.push_back(QByteArray(""));
    for (size_t i = 0; i < table.storage.size(); ++i) {
        table.pointers[i] = table.storage[i].constData();
    }
}

int VBUnzip(cUnzip& component, UnzipOptions& options, int includeCount,
            const QStringList& includeList, int excludeCount, const QStringList& excludeList) {
    try {
        // Left set after a normal return; cleared only when a failure is raised again.
        currentUnzip = &component;
        EngineCallBacks callBacks;
        callBacks.Print = &OnEnginePrint;
        callBacks.Sound = nullptr;
        callBacks.Replace = &OnEngineReplace;
        callBacks.Password = &OnEnginePassword;
        callBacks.Message = &OnEngineMessage;
        callBacks.Service = &OnEngineService;

        UnzipNameTable include;
        UnzipNameTable exclude;
        // mid takes at most includeCount names, while the count itself reaches the engine
        // unchanged.
        FillNameTable(include, includeList.mid(0, includeCount));
        FillNameTable(exclude, excludeList.mid(0, excludeCount));
        passwordRefused = false;

        const QByteArray zipFile = QFile::encodeName(options.ZipFile);
        // A lone NUL (the listing's folder) is an empty text for the engine.
        const QByteArray folder = QFile::encodeName(options.UnzipFolder).split('\0').value(0);
        EngineOptions engine;
        engine.ExtractOnlyNewer = options.ExtractOnlyNewer;
        engine.SpaceToUnderscore = options.SpaceToUnderScore;
        engine.PromptToOverwrite = options.PromptToOverwrite;
        engine.MessageLevel = options.MessageLevel;
        engine.Reserved5 = options.Reserved5;
        engine.TestZip = options.TestZip;
        engine.ListOnly = options.ListOnly;
        engine.Reserved8 = options.Reserved8;
        engine.Reserved9 = options.Reserved9;
        engine.UseFolderNames = options.UseFolderNames;
        engine.OverwriteExisting = options.OverwriteExisting;
        engine.ConvertCRToCRLF = options.ConvertCRToCRLF;
        engine.Reserved13 = options.Reserved13;
        // The component's value is copied unchanged into the engine's CaseInsensitive field.
        engine.CaseInsensitive = options.CaseSensitiveFileNames;
        engine.Reserved15 = options.Reserved15;
        engine.ZipFile = zipFile.constData();
        engine.UnzipFolder = folder.constData();
        // The name tables and encoded texts are locals of this scope, so their pointers stay valid
        // for the whole call.
        return Wiz_SingleEntryUnzip(includeCount, include.pointers.data(), excludeCount,
                                    exclude.pointers.data(), &engine, &callBacks);
    } catch (const VbError& e) {
        currentUnzip = nullptr;
        throw VbError(e.Number(), e.Description(), ProgramName() + ".VBUnzip");
    } catch (const std::exception& e) {
        currentUnzip = nullptr;
        throw VbError(ErrorNumber::InvalidProcedureCall, QString::fromUtf8(e.what()),
                      ProgramName() + ".VBUnzip");
    }
}

int SlashesToBackslashes(const QString& text) {
    // Positions count from 1 and i from 0, so i + 2 is the position after the slash; e.g. "a/b/c"
    // has its last slash at i 3, giving 5, the "c".
    int after = 1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '/') {
            after = static_cast<int>(i) + 2;
        }
    }
    return after;
}

void SplitEntryPath(const QString& entryName, QString& folder, QString& name) {
    name = entryName;
    // Anything after a NUL is dropped before splitting.
    const qsizetype nul = name.indexOf(QChar(0));
    if (nul >= 0) {
        name.truncate(nul);
    }
    const int p = SlashesToBackslashes(name);
    // A result below 2 means no slash, so the whole text is the name.
    if (p < 2) {
        folder.clear();
        return;
    }
    // E.g. "docs/readme.txt": p is 6, folder left(4) is "docs", name mid(5) is "readme.txt";
    // "docs/" gives an empty name.
    folder = name.left(p - 2);
    name = name.mid(p - 1);
}

int OnEnginePrint(const char* text, unsigned long length) {
    try {
        // Only lengths 2 to 1023 raise Progress; anything else is dropped, and 0 is returned
        // either way.
        if (length > 1 && length < 1024 && currentUnzip) {
            currentUnzip->RaiseProgress(1, FromEngine(text, static_cast<qsizetype>(length)));
        }
    } catch (...) {
        // nothing raised in a handler may reach the engine
    }
    return 0;
}

int OnEngineReplace(char* name) {
    // The answer stays No when there is no component, no handler changes it, or a handler throws.
    int response = Reply::No;
    try {
        QString file = FromEngine(name);
        if (currentUnzip) {
            currentUnzip->RaiseOverwritePrompt(file, response);
        }
    } catch (...) {
    }
    return response;
}

int OnEnginePassword(char* buffer, int size, const char* /*zipFile*/, const char* /*entry*/) {
    try {
        if (passwordRefused) {
            return 1;
        }
        QString password;
        bool cancel = false;
        if (currentUnzip) {
            currentUnzip->RaisePasswordRequest(password, cancel);
        }
        // Surrounding spaces are dropped, so a password of only spaces counts as a refusal.
        password = password.trimmed();
        if (password.isEmpty() || cancel) {
            passwordRefused = true;
            return 1;
        }
        // At most 254 bytes, and at most size - 1 to leave room for the NUL; e.g. size 80 with 100
        // bytes copies 79. A size of 0 or less gives n below 0 and a refusal.
        const QByteArray bytes = password.toUtf8().left(254);
        const int n = std::min(static_cast<int>(bytes.size()), size - 1);
        if (n < 0) {
            return 1;
        }
        std::memcpy(buffer, bytes.constData(), static_cast<size_t>(n));
        buffer[n] = 0;
        return 0;
    } catch (...) {
        passwordRefused = true;
        return 1;
    }
}

void OnEngineMessage(unsigned long /*uncompressed*/, unsigned long compressed, unsigned factor,
                     unsigned month, unsigned day, unsigned year, unsigned hour, unsigned minute,
                     char /*c*/, const char* name, const char* method, unsigned long crc,
                     char flag) {
    // These defaults stay if parsing throws, so a row is still added with what was parsed.
    QString folder;
    QString file;
    QDateTime date;
    QString methodName;
    bool encrypted = false;
    try {
        SplitEntryPath(FromEngine(name), folder, file);
        // Out-of-range parts give an invalid QDateTime rather than an error.
        date =
            QDateTime(QDate(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)),
                      QTime(static_cast<int>(hour), static_cast<int>(minute), 0));
        if (method && method[0] != 0) {
            methodName = FromEngine(method);
        }
        encrypted = (static_cast<unsigned char>(flag) & 64) == 64;
    } catch (...) {
    }
    try {
        if (currentUnzip) {
            // The compressed size fills the row's size and factor its ratio; the uncompressed size
            // is not kept.
            currentUnzip->AddListedEntry(file, folder, date, static_cast<qint32>(compressed),
                                         static_cast<quint32>(crc), encrypted,
                                         static_cast<qint32>(factor), methodName);
        }
    } catch (...) {
    }
}

int OnEngineService(const char* name, unsigned long count) {
    try {
        // count is the name's length plus one, taken in the same range as Print; strnlen keeps the
        // read within count bytes, and a cancel returns 1 to stop the run.
        if (count > 1 && count < 1024 && currentUnzip) {
            const size_t n = strnlen(name, count);
            QString message = FromEngine(name, static_cast<qsizetype>(n));
            bool cancel = false;
            currentUnzip->RaiseCancel(message, cancel);
            return cancel ? 1 : 0;
        }
    } catch (...) {
    }
    return 0;
}

void EngineVersionInfo(qint32& major, qint32& minor, qint32& revision, QString& extraInfo) {
    EngineVersion version;
    // Text fields are prefilled with spaces and a closing NUL, and the 16 bytes of the four number
    // arrays are zeroed before UzpVersion2 fills them.
    std::memset(version.BetaLevel, ' ', 9);
    version.BetaLevel[9] = 0;
    std::memset(version.Date, ' ', 19);
    version.Date[19] = 0;
    std::memset(version.CompressionLibrary, ' ', 9);
    version.CompressionLibrary[9] = 0;
    std::memset(version.Unzip, 0, 16);
    UzpVersion2(&version);
    major = version.Engine[0];
    minor = version.Engine[1];
    revision = version.Engine[2];
    QString beta = QString::fromLatin1(version.BetaLevel, sizeof version.BetaLevel);
    const qsizetype nul = beta.indexOf(QChar(0));
    // Truncation happens only when the NUL is past the first character; leftJustified then pads or
    // cuts the text to exactly 10 characters.
    if (nul > 0) {
        beta.truncate(nul);
    }
    extraInfo = beta.leftJustified(10, ' ', true);
}
