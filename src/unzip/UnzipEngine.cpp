/*
 * Extracts, tests or lists a zip archive through libzip, reporting through caller-supplied
 * callbacks and returning the worst outcome seen. Wiz_SingleEntryUnzip builds a Run, whose Go
 * opens the archive and, when extracting, the destination folder, then walks the entries in order:
 * List for a listing, otherwise Selected filters by the include and exclude patterns and Entry
 * tests or writes each one. Every path below the destination is opened component by component from
 * root_ with O_NOFOLLOW, so links met on the way stop an entry. Folder permissions are gathered
 * during the walk and applied only after it, and the totals go back to the callbacks last.
 */
#include "unzip/UnzipEngine.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// One read of entry data fills at most 1 MiB; the same buffer is reused for every entry of a run.
constexpr size_t kBufferSize = 1 << 20;
// The number of times the Password callback is asked for one entry before it is skipped as having
// an incorrect password.
constexpr int kPasswordTries = 3;

// A file descriptor closed on every path.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            Reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int Release() {
        const int f = fd_;
        fd_ = -1;
        return f;
    }
    void Reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

struct ZipCloser {
    // zip_discard closes the archive without writing anything back, which suits an archive opened
    // read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Splits on every '/', keeping empty pieces: "a//b/" gives {"a", "", "b", ""}, and "" gives {""}.
std::vector<std::string> SplitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// The entry's path inside the destination as clean components, or false when the name is
// absolute or climbs out with "..".
bool SafeComponents(const std::string& name, std::vector<std::string>* out) {
    // Returns false for any ".." at all, even one such as "a/../b" that would stay inside;
    // "./x//y" gives {"x", "y"}, and a name made only of "." and "/" gives no components but true.
    if (name.empty() || name[0] == '/') {
        return false;
    }
    out->clear();
    for (const std::string& part : SplitPath(name)) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            return false;
        }
        out->push_back(part);
    }
    return true;
}

// A link target stays inside when, read from the link's own folder, it never climbs above
// the destination.
bool LinkStaysInside(const std::vector<std::string>& linkFolder, const std::string& target) {
    if (target.empty() || target[0] == '/') {
        return false;
    }
    // Depth counts folders below the destination: for a link in {a, b}, "../../x" goes 2, 1, 0, 1
    // and is kept, while "../../../x" reaches -1 and is refused.
    long depth = static_cast<long>(linkFolder.size());
    for (const std::string& part : SplitPath(target)) {
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (--depth < 0) {
                return false;
            }
        } else {
            ++depth;
        }
    }
    return true;
}

// Short names for the listing's method column; any method not named here lists as "Unknown".
const char* MethodName(int32_t method) {
    switch (method) {
        case ZIP_CM_STORE:
            return "Stored";
        case ZIP_CM_DEFLATE:
            return "Defl:N";
        case ZIP_CM_DEFLATE64:
            return "Def64";
        case ZIP_CM_BZIP2:
            return "BZip2";
        case ZIP_CM_LZMA:
            return "LZMA";
        case ZIP_CM_XZ:
            return "XZ";
#ifdef ZIP_CM_ZSTD
        case ZIP_CM_ZSTD:
            return "Zstd";
#endif
        default:
            return "Unknown";
    }
}

class Run {
public:
    Run(const EngineOptions& o, EngineCallBacks* cb, int ic, const char* const* in, int xc,
        const char* const* ex)
        : opt_(o), cb_(cb) {
        // Null arrays, null entries and empty strings are dropped, so an empty pattern never
        // matches or excludes anything.
        for (int i = 0; i < ic && in; ++i) {
            if (in[i] && in[i][0]) {
                include_.emplace_back(in[i]);
            }
        }
        for (int i = 0; i < xc && ex; ++i) {
            if (ex[i] && ex[i][0]) {
                exclude_.emplace_back(ex[i]);
            }
        }
    }

    int Go();

private:
    // A message shows only when its level is at least MessageLevel: this file uses 0 for progress
    // and 1 for errors, so MessageLevel 1 shows errors only and 2 shows nothing.
    void Say(int level, const std::string& text) {
        if (opt_.MessageLevel > level || !cb_ || !cb_->Print) {
            return;
        }
        cb_->Print(text.c_str(), text.size());
    }
    void Worse(int code) {
        // Ranks outcomes Ok < Warning < NoMatch < everything else; a code replaces result_ only
        // when it ranks strictly higher, so among errors the first one seen is kept.
        auto rank = [](int c) {
            switch (c) {
                case UnzipResult::Ok:
                    return 0;
                case UnzipResult::Warning:
                    return 1;
                case UnzipResult::NoMatch:
                    return 2;
                default:
                    return 3;
            }
        };
        if (rank(code) > rank(result_)) {
            result_ = code;
        }
    }
    bool Matches(const std::string& pattern, const std::string& name) const {
        // Without FNM_PATHNAME, '*' and '?' also match '/', so "*.txt" selects "dir/a.txt" too.
        const int flags = opt_.CaseInsensitive ? FNM_CASEFOLD : 0;
        if (pattern == name ||
            (opt_.CaseInsensitive && ::strcasecmp(pattern.c_str(), name.c_str()) == 0)) {
            return true;
        }
        return ::fnmatch(pattern.c_str(), name.c_str(), flags) == 0;
    }
    bool Selected(const std::string& name) {
        // With no include patterns every name is included; an exclude match always wins over an
        // include match.
        if (!include_.empty()) {
            bool any = false;
            for (const std::string& p : include_) {
                if (Matches(p, name)) {
                    any = true;
                    break;
                }
            }
            if (!any) {
                return false;
            }
        }
        for (const std::string& p : exclude_) {
            if (Matches(p, name)) {
                return false;
            }
        }
        return true;
    }

    void List(zip_uint64_t index, const zip_stat_t& st);
    void Entry(zip_uint64_t index, const zip_stat_t& st);
    zip_file_t* Open(zip_uint64_t index, const zip_stat_t& st, const std::string& name);
    bool OpenFolder(const std::vector<std::string>& parts, Fd* out, const std::string& name);
    bool MayWrite(int dirFd, const std::string& leaf, const zip_stat_t& st,
                  const std::string& shown);
    void WriteFile(zip_uint64_t index, const zip_stat_t& st, const std::string& name, int dirFd,
                   const std::string& leaf, mode_t mode, bool haveMode, const std::string& shown);

    EngineOptions opt_;
    EngineCallBacks* cb_;
    std::vector<std::string> include_;
    std::vector<std::string> exclude_;
    std::unique_ptr<zip_t, ZipCloser> zip_;
    Fd root_;
    std::string password_;
    bool havePassword_ = false;
    bool overwriteAll_ = false;
    bool skipAll_ = false;
    bool stop_ = false;
    int result_ = UnzipResult::Ok;
    // Folders whose Unix permissions came with their entries, as destination components and mode,
    // applied in reverse order once all entries are written.
    std::vector<std::pair<std::vector<std::string>, mode_t>> folderModes_;
    // Read buffer for entry data, made once per run (and only when data is read).
    std::vector<char> buffer_;
};

int Run::Go() {
    // A null ZipFile is passed to zip_open as the empty path and fails there, giving NoZip with
    // libzip's reason.
    const char* path = opt_.ZipFile ? opt_.ZipFile : "";
    int err = 0;
    zip_.reset(zip_open(path, ZIP_RDONLY, &err));
    if (!zip_) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        Say(1, std::string("error: cannot open zipfile ") + path + ": " + zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return UnzipResult::NoZip;
    }
    const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
    const bool extracting = !opt_.ListOnly && !opt_.TestZip;
    if (extracting) {
        std::string folder = opt_.UnzipFolder ? opt_.UnzipFolder : "";
        if (folder.empty()) {
            folder = ".";
        }
        // The destination is the user's choice and may itself be reached through a link.
        std::string made;
        // Creates each prefix of the destination in turn and ignores mkdir errors; a real failure
        // shows when the folder is opened below. For "/tmp/out" the first piece is empty and
        // skipped, then "/tmp" and "/tmp/out" are made.
        for (const std::string& part : SplitPath(folder)) {
            made += part;
            if (!made.empty()) {
                ::mkdir(made.c_str(), 0777);
            }
            made += '/';
        }
        // Later opens are all relative to this descriptor, so the destination path itself is
        // resolved once, links included.
        root_ = Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root_.valid()) {
            Say(1, "error: cannot create folder " + folder + ": " + std::strerror(errno));
            return UnzipResult::DiskError;
        }
    }
    unsigned long totalComp = 0;
    unsigned long total = 0;
    unsigned long members = 0;
    bool anySelected = false;
    for (zip_int64_t i = 0; i < count && !stop_; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // An entry without a readable name counts as an Error and is neither counted in the totals
        // nor processed.
        if (zip_stat_index(zip_.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME)) {
            Say(1, "error: damaged entry " + std::to_string(i + 1));
            Worse(UnzipResult::Error);
            continue;
        }
        ++members;
        totalComp += (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
        total += (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        // A listing ignores the include and exclude patterns and lists every readable entry.
        if (opt_.ListOnly) {
            List(static_cast<zip_uint64_t>(i), st);
            continue;
        }
        if (!Selected(st.name)) {
            continue;
        }
        anySelected = true;
        // Service gets the name and its length counting the terminating NUL; a nonzero reply stops
        // the walk at once with Cancelled.
        if (cb_ && cb_->Service && cb_->Service(st.name, std::strlen(st.name) + 1) != 0) {
            Say(1, "run cancelled");
            Worse(UnzipResult::Cancelled);
            break;
        }
        Entry(static_cast<zip_uint64_t>(i), st);
    }
    // Folder permissions last, so a read-only folder does not block its own files.
    for (auto it = folderModes_.rbegin(); it != folderModes_.rend(); ++it) {
        Fd dir;
        // An empty name makes OpenFolder fail silently here, so a folder that cannot be reopened
        // keeps its current permissions without a message.
        if (OpenFolder(it->first, &dir, std::string())) {
            ::fchmod(dir.get(), it->second);
        }
    }
    if (cb_) {
        cb_->TotalSizeComp = totalComp;
        cb_->TotalSize = total;
        // Integer percent saved, truncated: 1000 bytes stored as 250 gives (750 * 100) / 1000 =
        // 75; when compression grew the data it is 0.
        cb_->CompFactor = total ? (total > totalComp ? (total - totalComp) * 100 / total : 0) : 0;
        cb_->NumMembers = members;
        int len = 0;
        zip_get_archive_comment(zip_.get(), &len, 0);
        // Only the comment's length is reported; a negative length from libzip becomes 0.
        cb_->CommentLength = static_cast<unsigned long>(std::max(len, 0));
    }
    // NoMatch applies only when include patterns were given and none selected an entry; excludes
    // alone never cause it.
    if (!opt_.ListOnly && !include_.empty() && !anySelected) {
        Worse(UnzipResult::NoMatch);
    }
    return result_;
}

void Run::List(zip_uint64_t index, const zip_stat_t& st) {
    (void)index;
    if (!cb_ || !cb_->Message) {
        return;
    }
    const unsigned long size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    const unsigned long comp = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    unsigned factor = 0;
    // Percent saved rounded to the nearest whole: size 3, compressed 1 gives (2000 / 3 = 666 + 5)
    // / 10 = 67; larger compressed sizes give 0.
    if (size > 0 && comp < size) {
        factor = static_cast<unsigned>(((size - comp) * 1000 / size + 5) / 10);
    }
    std::tm tm{};
    // An entry without a time lists as the epoch in local time.
    const time_t mtime = (st.valid & ZIP_STAT_MTIME) ? st.mtime : 0;
    localtime_r(&mtime, &tm);
    const bool encrypted =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    std::string name(st.name);
    std::string method =
        MethodName((st.valid & ZIP_STAT_COMP_METHOD) ? st.comp_method : ZIP_CM_STORE);
    // Names longer than 255 bytes are cut to 255 before the Message callback gets them.
    name.resize(std::min<size_t>(name.size(), 255));
    cb_->Message(size, comp, factor, static_cast<unsigned>(tm.tm_mon + 1),
                 static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_year + 1900),
                 static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), ' ',
                 name.c_str(), method.c_str(), (st.valid & ZIP_STAT_CRC) ? st.crc : 0,
                 encrypted ? 'E' : ' ');
}

zip_file_t* Run::Open(zip_uint64_t index, const zip_stat_t& st, const std::string& name) {
    const bool encrypted =
        (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
    if (!encrypted) {
        zip_file_t* f = zip_fopen_index(zip_.get(), index, 0);
        if (!f) {
            Say(1, "error: " + name + ": " + zip_strerror(zip_.get()));
            Worse(UnzipResult::Error);
        }
        return f;
    }
    // A password that opened an earlier entry is tried first, so an archive with one password
    // prompts only once per run.
    if (havePassword_) {
        if (zip_file_t* f = zip_fopen_index_encrypted(zip_.get(), index, 0, password_.c_str())) {
            return f;
        }
    }
    for (int attempt = 0; attempt < kPasswordTries; ++attempt) {
        char buffer[256] = {};
        if (!cb_ || !cb_->Password ||
            cb_->Password(buffer, static_cast<int>(sizeof buffer), opt_.ZipFile, name.c_str()) !=
                0) {
            Say(1, "skipping: " + name + "  unable to get password");
            Worse(UnzipResult::BadPassword);
            return nullptr;
        }
        // The last byte is forced to NUL so a callback that filled the whole buffer still gives a
        // terminated string.
        buffer[sizeof buffer - 1] = 0;
        zip_file_t* f = zip_fopen_index_encrypted(zip_.get(), index, 0, buffer);
        if (f) {
            password_ = buffer;
            havePassword_ = true;
            return f;
        }
        // Only a wrong password earns another prompt; any other failure to open ends the entry as
        // an Error.
        const int ze = zip_error_code_zip(zip_get_error(zip_.get()));
        if (ze != ZIP_ER_WRONGPASSWD) {
            Say(1, "error: " + name + ": " + zip_strerror(zip_.get()));
            Worse(UnzipResult::Error);
            return nullptr;
        }
    }
    Say(1, "skipping: " + name + "  incorrect password");
    Worse(UnzipResult::BadPassword);
    return nullptr;
}

bool Run::OpenFolder(const std::vector<std::string>& parts, Fd* out, const std::string& name) {
    // Works on a duplicate of root_, so moving or closing dir never closes the destination
    // descriptor itself.
    Fd dir(::dup(root_.get()));
    for (const std::string& part : parts) {
        // EEXIST is accepted, so existing folders are reused; the open below then checks that it
        // really is a folder and not a link.
        if (::mkdirat(dir.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
            // An empty name means the caller wants no message and no change to the result.
            if (!name.empty()) {
                Say(1, "error: cannot create folder for " + name + ": " + std::strerror(errno));
                Worse(UnzipResult::Error);
            }
            return false;
        }
        // Never through a link: an entry may not redirect where later entries land.
        Fd next(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            if (!name.empty()) {
                Say(1, "skipping: " + name + "  (its folder is a link or a file)");
                Worse(UnzipResult::Warning);
            }
            return false;
        }
        dir = std::move(next);
    }
    *out = std::move(dir);
    return true;
}

bool Run::MayWrite(int dirFd, const std::string& leaf, const zip_stat_t& st,
                   const std::string& shown) {
    struct stat existing {};
    // AT_SYMLINK_NOFOLLOW looks at a link itself, so an existing link at the leaf counts as a file
    // that may be replaced, never followed.
    if (::fstatat(dirFd, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;
    }
    if (S_ISDIR(existing.st_mode)) {
        Say(1, "error: " + shown + " is a folder");
        Worse(UnzipResult::Warning);
        return false;
    }
    // With ExtractOnlyNewer an existing file at least as new as the entry is skipped silently;
    // entries without a time never skip here.
    if (opt_.ExtractOnlyNewer && (st.valid & ZIP_STAT_MTIME) && existing.st_mtime >= st.mtime) {
        return false;
    }
    if (opt_.OverwriteExisting || overwriteAll_) {
        return true;
    }
    // Without prompting, or with no Replace callback, an existing file is kept and nothing is
    // reported.
    if (skipAll_ || !opt_.PromptToOverwrite || !cb_ || !cb_->Replace) {
        return false;
    }
    std::string buffer = shown;
    // Replace receives a NUL-padded buffer of at least 1024 bytes holding the shown name.
    buffer.resize(std::max<size_t>(buffer.size() + 1, 1024), '\0');
    switch (cb_->Replace(buffer.data())) {
        case Reply::Yes:
            return true;
        // All and None are remembered for the rest of this run, so later existing files are no
        // longer asked about.
        case Reply::All:
            overwriteAll_ = true;
            return true;
        case Reply::None:
            skipAll_ = true;
            return false;
        default:
            return false;
    }
}

void Run::Entry(zip_uint64_t index, const zip_stat_t& st) {
    const std::string name(st.name);
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(zip_.get(), index, 0, &opsys, &attributes);
    // Unix entries keep their mode in the upper 16 bits of the external attributes; a zero there
    // is treated as no mode.
    const bool haveMode = opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0;
    const mode_t mode = haveMode ? static_cast<mode_t>(attributes >> 16) : 0;
    // A folder is known either by a trailing '/' or by a folder mode, so a folder entry without
    // the slash is still made as a folder.
    const bool isFolder = (!name.empty() && name.back() == '/') || (haveMode && S_ISDIR(mode));
    const bool isLink = haveMode && S_ISLNK(mode);

    // Testing reads every file entry to its end and writes nothing; only a failed read counts
    // against the result.
    if (opt_.TestZip) {
        if (isFolder) {
            return;
        }
        std::unique_ptr<zip_file_t, ZipFileCloser> f(Open(index, st, name));
        if (!f) {
            return;
        }
        buffer_.resize(kBufferSize);
        zip_int64_t n = 0;
        while ((n = zip_fread(f.get(), buffer_.data(), buffer_.size())) > 0) {
        }
        if (n < 0) {
            Say(1, "    testing: " + name + "   bad: " + zip_file_strerror(f.get()));
            Worse(UnzipResult::Error);
        } else {
            Say(0, "    testing: " + name + "   OK");
        }
        return;
    }

    std::vector<std::string> parts;
    if (!SafeComponents(name, &parts)) {
        Say(1, "skipping: " + name + "  (unsafe name: absolute or with ..)");
        Worse(UnzipResult::Warning);
        return;
    }
    if (opt_.SpaceToUnderscore) {
        for (std::string& p : parts) {
            std::replace(p.begin(), p.end(), ' ', '_');
        }
    }
    // Without folder names only the last component is kept, so "a/b/c.txt" lands as "c.txt" and
    // folder entries are ignored.
    if (!opt_.UseFolderNames) {
        if (isFolder || parts.empty()) {
            return;
        }
        parts = {parts.back()};
    }
    // The name as it lands under the destination, after dropping "." parts, replacing spaces and
    // flattening.
    std::string shown;
    for (const std::string& p : parts) {
        shown += (shown.empty() ? "" : "/") + p;
    }
    if (isFolder) {
        Fd dir;
        if (OpenFolder(parts, &dir, name)) {
            Say(0, "   creating: " + shown + "/");
            if (haveMode) {
                // Only the permission bits are kept; they are applied after the walk, so files can
                // still be written into a folder that will end up read-only.
                folderModes_.emplace_back(parts, mode & 0777);
            }
        }
        return;
    }
    // A name made only of "." and "/" that is not a folder entry has nothing to write.
    if (parts.empty()) {
        return;
    }
    const std::string leaf = parts.back();
    parts.pop_back();
    Fd dir;
    if (!OpenFolder(parts, &dir, name)) {
        return;
    }
    if (!MayWrite(dir.get(), leaf, st, shown)) {
        return;
    }
    if (isLink) {
        std::unique_ptr<zip_file_t, ZipFileCloser> f(Open(index, st, name));
        if (!f) {
            return;
        }
        // The link target is the entry's data, read in one call of at most 4095 bytes.
        std::string target(4096, '\0');
        const zip_int64_t n = zip_fread(f.get(), target.data(), target.size() - 1);
        if (n < 0) {
            Say(1, "error: " + name + ": " + zip_file_strerror(f.get()));
            Worse(UnzipResult::Error);
            return;
        }
        target.resize(static_cast<size_t>(n));
        // Checked against the folder the link lands in, so the target is judged relative to the
        // link's own place under the destination.
        if (!LinkStaysInside(parts, target)) {
            Say(1, "skipping: " + name + "  (link points outside the folder: " + target + ")");
            Worse(UnzipResult::Warning);
            return;
        }
        ::unlinkat(dir.get(), leaf.c_str(), 0);
        if (::symlinkat(target.c_str(), dir.get(), leaf.c_str()) != 0) {
            Say(1, "error: cannot create link " + shown + ": " + std::strerror(errno));
            Worse(UnzipResult::Error);
            return;
        }
        Say(0, "    linking: " + shown + "  -> " + target);
        return;
    }
    // Only the permission bits go on, so set-id and type bits from the archive never reach the
    // file.
    WriteFile(index, st, name, dir.get(), leaf, mode & 0777, haveMode, shown);
}

void Run::WriteFile(zip_uint64_t index, const zip_stat_t& st, const std::string& name, int dirFd,
                    const std::string& leaf, mode_t mode, bool haveMode, const std::string& shown) {
    std::unique_ptr<zip_file_t, ZipFileCloser> f(Open(index, st, name));
    if (!f) {
        return;
    }
    // Written aside and renamed into place: a damaged entry never replaces a good file.
    static thread_local std::mt19937 random{std::random_device{}()};
    // The temporary sits in the same folder as the final file, so the rename below stays within
    // one file system; O_EXCL makes a name clash fail instead of reusing a file.
    const std::string temp = ".vz" + std::to_string(random()) + ".part";
    Fd out(
        ::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.valid()) {
        Say(1, "error: cannot create " + shown + ": " + std::strerror(errno));
        Worse(UnzipResult::DiskError);
        return;
    }
    // Every failure after the temporary exists closes and removes it, so no partial file is left
    // behind.
    auto fail = [&](const std::string& why, int code) {
        out.Reset();
        ::unlinkat(dirFd, temp.c_str(), 0);
        Say(1, "error: " + shown + ": " + why);
        Worse(code);
    };
    buffer_.resize(kBufferSize);
    std::string converted;
    // Kept across reads, so a CR at the end of one buffer and its LF at the start of the next
    // still give a single CR LF.
    bool lastWasCR = false;
    zip_int64_t n = 0;
    while ((n = zip_fread(f.get(), buffer_.data(), buffer_.size())) > 0) {
        const char* data = buffer_.data();
        size_t size = static_cast<size_t>(n);
        if (opt_.ConvertCRToCRLF) {
            converted.clear();
            for (size_t i = 0; i < size; ++i) {
                const char c = data[i];
                // CR becomes CR LF and a lone LF becomes CR LF, while the LF of an existing CR LF
                // is dropped: "a\rb\nc\r\n" becomes "a\r\nb\r\nc\r\n".
                if (c == '\r') {
                    converted += "\r\n";
                    lastWasCR = true;
                    continue;
                }
                if (c == '\n') {
                    if (!lastWasCR) {
                        converted += "\r\n";
                    }
                } else {
                    converted += c;
                }
                lastWasCR = false;
            }
            data = converted.data();
            size = converted.size();
        }
        // write may take only part of the data or be interrupted, so it loops until every byte is
        // out.
        while (size > 0) {
            const ssize_t w = ::write(out.get(), data, size);
            if (w < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fail(std::strerror(errno), UnzipResult::DiskError);
                return;
            }
            data += w;
            size -= static_cast<size_t>(w);
        }
    }
    if (n < 0) {
        fail(zip_file_strerror(f.get()), UnzipResult::Error);
        return;
    }
    if (haveMode) {
        // Set-id bits are never restored.
        ::fchmod(out.get(), mode);
    }
    if (st.valid & ZIP_STAT_MTIME) {
        // Access and modification times are both set to the entry's time, whole seconds only.
        const struct timespec times[2] = {{st.mtime, 0}, {st.mtime, 0}};
        ::futimens(out.get(), times);
    }
    // A failed close can mean unwritten data, so the temporary is discarded rather than renamed.
    if (::close(out.Release()) != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        Say(1, "error: " + shown + ": " + std::strerror(errno));
        Worse(UnzipResult::DiskError);
        return;
    }
    // renameat replaces any existing file at the leaf in one step, so readers see either the old
    // file or the complete new one.
    if (::renameat(dirFd, temp.c_str(), dirFd, leaf.c_str()) != 0) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        Say(1, "error: cannot write " + shown + ": " + std::strerror(errno));
        Worse(UnzipResult::DiskError);
        return;
    }
    const bool stored = (st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE;
    Say(0, std::string(stored ? " extracting: " : "  inflating: ") + shown);
}

}  // namespace

int Wiz_SingleEntryUnzip(int includeCount, const char* const* includeNames, int excludeCount,
                         const char* const* excludeNames, const EngineOptions* options,
                         EngineCallBacks* callBacks) {
    // Without options there is nothing to open, reported as NoZip; every call gets its own Run, so
    // remembered passwords and overwrite choices never carry over between calls.
    if (!options) {
        return UnzipResult::NoZip;
    }
    Run run(*options, callBacks, includeCount, includeNames, excludeCount, excludeNames);
    return run.Go();
}

void UzpVersion2(EngineVersion* version) {
    if (!version) {
        return;
    }
    // snprintf cuts each string to its field's size and always terminates it.
    std::snprintf(version->BetaLevel, sizeof version->BetaLevel, "%s", "libzip");
    std::snprintf(version->Date, sizeof version->Date, "%s", __DATE__);
    std::snprintf(version->CompressionLibrary, sizeof version->CompressionLibrary, "%s",
                  zip_libzip_version());
    const uint8_t engine[4] = {1, 0, 0, 0};
    std::memcpy(version->Engine, engine, 4);
    std::memcpy(version->Unzip, engine, 4);
    std::memset(version->ZipInfo, 0, 4);
    std::memset(version->Os2Dll, 0, 4);
}
