#pragma once
// Vocalyre's own unzip engine over libzip: one entry lists, tests or extracts an archive
// with an option record, include and exclude name tables and a record of call-backs,
// all called on the caller's thread before it returns. Nothing is ever written outside
// the destination folder: absolute names, ".." components and links that lead out are
// refused and reported through the print call-back, and no write follows a link.

#include <cstdint>

// The option record as the engine reads it; text fields are file-system bytes.
struct EngineOptions {
    int32_t ExtractOnlyNewer = 0;   // skip an entry unless it is newer than the file on disk
    int32_t SpaceToUnderscore = 0;  // spaces in written names become "_"
    int32_t PromptToOverwrite = 0;  // ask the replace call-back before overwriting
    int32_t MessageLevel = 0;       // 0 every message, 1 problems only, 2 or more none
    int32_t Reserved5 = 0;
    int32_t TestZip = 0;   // read and check every entry, write nothing
    int32_t ListOnly = 0;  // call the message call-back once per entry, write nothing
    int32_t Reserved8 = 0;
    int32_t Reserved9 = 0;
    int32_t UseFolderNames = 0;     // recreate the entries' folders (else names only)
    int32_t OverwriteExisting = 0;  // overwrite without asking
    int32_t ConvertCRToCRLF = 0;    // every line end written as CR LF
    int32_t Reserved13 = 0;
    int32_t CaseInsensitive = 0;  // include and exclude names match without regard to case
    int32_t Reserved15 = 0;
    const char* ZipFile = nullptr;
    const char* UnzipFolder = nullptr;
};

// The call-back record. Text pointers are valid only during the call.
struct EngineCallBacks {
    // Text output of the run; the result is ignored.
    int (*Print)(const char* text, unsigned long length) = nullptr;
    void* Sound = nullptr;
    // Whether to overwrite the file named; answers are the Reply* values below.
    int (*Replace)(char* name) = nullptr;
    // Fills buffer (size bytes, NUL-terminated) and returns 0, or returns non-zero to give up.
    int (*Password)(char* buffer, int size, const char* zipFile, const char* entry) = nullptr;
    // One listed entry: sizes, factor (percent saved), date, name, method, CRC, and a flag
    // character whose bit 64 marks an encrypted entry.
    void (*Message)(unsigned long uncompressed, unsigned long compressed, unsigned factor,
                    unsigned month, unsigned day, unsigned year, unsigned hour, unsigned minute,
                    char c, const char* name, const char* method, unsigned long crc,
                    char flag) = nullptr;
    // Called before each entry with its name and the name's length plus one; non-zero
    // stops the run.
    int (*Service)(const char* name, unsigned long count) = nullptr;
    // Totals of the run, filled by the engine.
    unsigned long TotalSizeComp = 0;
    unsigned long TotalSize = 0;
    unsigned long CompFactor = 0;
    unsigned long NumMembers = 0;
    unsigned long CommentLength = 0;
};

// Answers of the replace call-back.
namespace Reply {
inline constexpr int No = 100;
inline constexpr int Yes = 102;
inline constexpr int All = 103;
inline constexpr int None = 104;
}  // namespace Reply

// Results of a run; the worst problem met wins.
namespace UnzipResult {
inline constexpr int Ok = 0;
inline constexpr int Warning = 1;   // an entry was refused or skipped
inline constexpr int Error = 2;     // a damaged entry
inline constexpr int NoZip = 9;     // the archive cannot be opened or is no zip
inline constexpr int NoMatch = 11;  // no entry matched the include names
inline constexpr int DiskError = 50;
inline constexpr int Cancelled = 80;
inline constexpr int BadPassword = 82;
}  // namespace UnzipResult

int Wiz_SingleEntryUnzip(int includeCount, const char* const* includeNames, int excludeCount,
                         const char* const* excludeNames, const EngineOptions* options,
                         EngineCallBacks* callBacks);

// 64 bytes, laid out as the version call expects.
#pragma pack(push, 1)
struct EngineVersion {
    uint32_t StructLength = 64;
    uint32_t Flag = 0;
    char BetaLevel[10];
    char Date[20];
    char CompressionLibrary[10];
    uint8_t Unzip[4];
    uint8_t ZipInfo[4];
    uint8_t Os2Dll[4];
    uint8_t Engine[4];  // major, minor, patch level, reserved
};
#pragma pack(pop)
static_assert(sizeof(EngineVersion) == 64);

void UzpVersion2(EngineVersion* version);
