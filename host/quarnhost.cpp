#include "host/quarnhost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "unicode/utf.h"

namespace quarn {
namespace {

// One mutex guards all the members. It is not recursive, so code that holds it must not call
// adoptUnits, allocateUnits or releaseUnits, which take it themselves.
struct HostState {
    std::mutex mutex;
    // Units of the text records the host made, by address; a string's units keep their
    // address while it lives here, since nothing changes it.
    std::map<const PA_Unichar *, std::unique_ptr<std::u16string>> strings;
    // Contents by handle number. A vector gets its size when its handle is made and is not resized
    // later, so an address given out by PA_OP_LOCK_HANDLE holds until the handle is disposed of.
    std::map<PA_Handle, std::vector<uint8_t>> handles;
    // Counts up and is not reused after a disposal, so a stale handle is not mistaken for a newer
    // one. Zero is what a failed allocation returns.
    PA_Handle nextHandle = 0x1000;
    // How many coming PA_OP_NEW_HANDLE requests are still to fail; set by refuseHandleAllocations.
    int refusals = 0;
    // The same kind of countdown for text stores by the callback; set by refuseTextStores.
    int storeRefusals = 0;
};

// What the callback reported on this thread; a command's calls all come on its own thread.
struct Reports {
    // A plug-in that keeps failing in a loop cannot grow the list past this. The earliest reports
    // are the ones kept, and Plugin::run judges a command by the first of them.
    static constexpr std::size_t kKept = 16;
    std::vector<ReportedError> first;
};
thread_local Reports tReports;

// Code 0 means success and leaves no trace; the order of the list is the order of the failures.
void report(int32_t operation, int16_t code) {
    if (code != 0 && tReports.first.size() < Reports::kKept) {
        tReports.first.push_back({operation, code});
    }
}

// Built on first use, which C++ makes safe against two threads arriving at once, so it needs no
// set-up call.
HostState &state() {
    static HostState s;
    return s;
}

// Takes over `text` as the units of a host record; they stay zero-terminated.
PA_Unichar *adoptUnits(std::u16string &&text) {
    auto owned = std::make_unique<std::u16string>(std::move(text));
    // Taken after the move, because a short string keeps its units inside the object itself and
    // moving it changes their address. The heap-held string then stays put while the map owns it.
    PA_Unichar *units = owned->data();
    std::lock_guard lock(state().mutex);
    state().strings.emplace(units, std::move(owned));
    return units;
}

// Copies the text, so the caller's buffer may go away or be released afterwards.
PA_Unichar *allocateUnits(std::u16string_view text) {
    return adoptUnits(std::u16string(text));
}

// Frees units by address. Null and addresses the host did not hand out are ignored, so a record
// whose pointer came from elsewhere can be passed here without freeing foreign memory.
void releaseUnits(const PA_Unichar *units) {
    if (units == nullptr) return;
    std::unique_ptr<std::u16string> owned;  // freed outside the lock
    std::lock_guard lock(state().mutex);
    auto it = state().strings.find(units);
    if (it == state().strings.end()) return;  // not ours
    owned = std::move(it->second);
    state().strings.erase(it);
}

// Serves PA_OP_SET_UNISTRING: replaces the text of a record with a copy of zero-terminated units.
// Each failure returns before the record is touched, so the old text stays in place and
// block.error tells why.
void setUnistring(PA_SetUnistringBlock &block) {
    std::size_t count = 0;
    // The text ends at its first zero unit, so a text stored this way cannot contain one.
    while (block.units[count] != 0) {
        ++count;
    }
    // Tested first, so that the count fits the signed 32-bit length below, and so that an
    // oversized text does not use up one of the planned refusals.
    if (count > kMaxTextUnits) {
        block.error = kErrorTooLong;
        return;
    }
    {
        // The inner scope drops the lock before allocateUnits, which locks the same mutex and
        // would otherwise deadlock.
        std::lock_guard lock(state().mutex);
        if (state().storeRefusals > 0) {
            --state().storeRefusals;
            block.error = kErrorNoMemory;
            return;
        }
    }
    PA_Unichar *units;
    // The bad_alloc is turned into an error code here, so that this failure reaches the plug-in as
    // a code and not as an exception passing through its frames.
    try {
        units = allocateUnits(std::u16string_view(block.units, count));
    } catch (const std::bad_alloc &) {
        block.error = kErrorNoMemory;
        return;
    }
    PA_Unistring updated;
    // The record is copied out and back with memcpy, which asks nothing of its alignment; fields
    // other than length and units go back as they came.
    std::memcpy(&updated, block.record, sizeof updated);
    // The old units go only now that the copy exists, so block.units may point into the very text
    // being replaced.
    releaseUnits(updated.units);
    updated.length = static_cast<int32_t>(count);
    updated.units = units;
    std::memcpy(block.record, &updated, sizeof updated);
}

// Serves the five handle operations under one lock. Creation comes first because it alone has no
// existing handle to look up; the other four share the lookup and its kErrorBadHandle answer.
void serveHandle(int32_t operation, PA_HandleBlock &block) {
    HostState &s = state();
    std::lock_guard lock(s.mutex);
    if (operation == PA_OP_NEW_HANDLE) {
        // A negative size is answered like exhausted memory, and it too uses up a planned refusal
        // if one is pending.
        if (block.size < 0 || s.refusals > 0) {
            if (s.refusals > 0) --s.refusals;
            block.handle = 0;
            block.error = kErrorNoMemory;
            return;
        }
        block.handle = s.nextHandle++;
        // The new contents are zero bytes, since resize value-initialises them.
        s.handles[block.handle].resize(static_cast<std::size_t>(block.size));
        return;
    }
    auto it = s.handles.find(block.handle);
    if (it == s.handles.end()) {
        block.error = kErrorBadHandle;
        return;
    }
    switch (operation) {
        case PA_OP_DISPOSE_HANDLE:
            s.handles.erase(it);
            break;
        case PA_OP_GET_HANDLE_SIZE:
            block.size = static_cast<int32_t>(it->second.size());
            break;
        // Locks are not counted: locking only gives out the address, and a handle can be disposed
        // of while locked, which ends that address.
        case PA_OP_LOCK_HANDLE: {
            // An empty vector may give a null data pointer, which a caller could read as failure,
            // so empty handles share the address of this one byte. Their size is 0, so it holds no
            // contents.
            static uint8_t emptyContents = 0;
            block.address = it->second.empty() ? &emptyContents : it->second.data();
            break;
        }
        // Nothing to undo, but the lookup above has already refused an unknown handle.
        case PA_OP_UNLOCK_HANDLE:
            break;
        default:
            block.error = kErrorBadHandle;
    }
}

// Serves a two-step read: a call with null storage learns the length, and a second call with
// storage gets the bytes. The storage must have room for the whole length, since no capacity is
// passed or checked.
void getBlobParameter(PA_GetBlobParameterBlock &block) {
    HostState &s = state();
    std::lock_guard lock(s.mutex);
    auto it = s.handles.find(block.handle);
    if (it == s.handles.end()) {
        block.error = kErrorBadHandle;
        return;
    }
    block.length = static_cast<int32_t>(it->second.size());
    if (block.storage != nullptr && !it->second.empty()) {
        std::memcpy(block.storage, it->second.data(), it->second.size());
    }
}

std::string errorText(int error) {
    return std::strerror(error);
}

// Words for an error message about a mode already known not to be a regular file. Links do not
// come up, because the callers' stat follows them.
std::string fileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "something other than a file";
}

// Refuses, without opening it, what is not a regular file once links are followed: a FIFO
// would block the host on open, a folder or a device is no module and no declaration.
void requireRegularFile(const std::string &path, const std::string &what, const std::string &todo) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Saved at once, since building the message strings may itself change errno.
        const int error = errno;
        const std::string why =
            error == ELOOP ? "a link loop (" + errorText(error) + ")" : errorText(error);
        throw HostError("cannot read the " + what + " " + path + " (" + why + "); " + todo);
    }
    if (!S_ISREG(st.st_mode)) {
        throw HostError("the " + what + " " + path + " is " + fileKind(st.st_mode) +
                        ", not a file; " + todo);
    }
}

// Opens a file already checked by requireRegularFile, without blocking should it have been
// replaced by a FIFO since, and checks again what was opened.
int openRegularFile(const std::string &path, const std::string &what, const std::string &todo) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw HostError("cannot read the " + what + " " + path + " (" + errorText(errno) + "); " +
                        todo);
    }
    struct stat st;
    // fstat looks at the open descriptor, so the answer holds for the file that will be read,
    // whatever the path names by now. On success the caller owns the descriptor and must close it.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw HostError("the " + what + " " + path + " is no regular file; " + todo);
    }
    return fd;
}

struct FileCloser {
    int fd;
    ~FileCloser() {
        if (fd >= 0) close(fd);
    }
};

// Reads from the current position to the end in slices of 16384 bytes, without relying on a size
// asked for beforehand. The descriptor stays open and stays the caller's.
std::string readWhole(int fd, const std::string &path, const std::string &what) {
    std::string bytes;
    char slice[1 << 14];
    for (;;) {
        const ssize_t n = read(fd, slice, sizeof slice);
        if (n == 0) return bytes;
        if (n < 0) {
            // A signal interrupted the read before any byte came; the same read is simply tried
            // again.
            if (errno == EINTR) continue;
            throw HostError("cannot read the " + what + " " + path + ": " + errorText(errno));
        }
        bytes.append(slice, static_cast<std::size_t>(n));
    }
}

constexpr const char *kGiveBundle =
    "give --plugin a bundle (a folder X.bundle with Contents/MacOS/X) or its module";

std::string modulePathFor(const std::string &path) {
    namespace fs = std::filesystem;
    // A plain name is a file in the current folder, never one of the loader's search path.
    fs::path p;
    try {
        p = fs::absolute(fs::path(path));
    } catch (const fs::filesystem_error &e) {
        throw HostError("cannot use the plug-in " + path +
                        ": the current folder cannot be found (" + e.code().message() + "); " +
                        kGiveBundle + " by its full path");
    }
    struct stat st;
    if (stat(p.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT) {
            throw HostError("no plug-in at " + path +
                            " (no such file or folder); build the project, or " + kGiveBundle);
        }
        throw HostError("cannot use the plug-in " + path + " (" +
                        (error == ELOOP ? "a link loop: " : "") + errorText(error) + "); " +
                        kGiveBundle);
    }
    if (S_ISDIR(st.st_mode)) {
        std::string stem = p.filename().string();
        if (stem.empty()) stem = p.parent_path().filename().string();
        const auto dot = stem.rfind(".bundle");
        if (dot != std::string::npos) stem.resize(dot);
        const fs::path module = p / "Contents" / "MacOS" / stem;
        struct stat mst;
        if (lstat(module.c_str(), &mst) != 0 && errno == ENOENT) {
            throw HostError(path + " is no plug-in bundle: it has no module Contents/MacOS/" +
                            stem + "; give --plugin a folder X.bundle with Contents/MacOS/X");
        }
        requireRegularFile(module.string(), "plug-in module", kGiveBundle);
        return module.string();
    }
    requireRegularFile(p.string(), "plug-in module", kGiveBundle);
    return p.string();
}

// The identity of this program's own ELF file: class, byte order and machine.
struct ElfIdentity {
    unsigned char elfClass = 0;
    unsigned char data = 0;
    // Zero stands for unknown and makes checkLoadableModule skip the machine comparison.
    uint16_t machine = 0;
};

// Reads at offset 0 without moving the file position. False for a file shorter than the header or
// without the ELF magic bytes; after false the header must not be used.
bool readElfHeader(int fd, ElfW(Ehdr) & header) {
    return pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
           std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0;
}

// Worked out once, on the first call, and kept. The running program's own header serves as the
// measure for plug-in modules.
const ElfIdentity &ownIdentity() {
    static const ElfIdentity identity = [] {
        ElfIdentity id;
        const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
        ElfW(Ehdr) header;
        if (fd >= 0 && readElfHeader(fd, header)) {
            id.elfClass = header.e_ident[EI_CLASS];
            id.data = header.e_ident[EI_DATA];
            id.machine = header.e_machine;
        } else {  // no /proc: class and byte order as compiled; the loader judges the machine
            id.elfClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
            id.data = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
        }
        if (fd >= 0) close(fd);
        return id;
    }();
    return identity;
}

constexpr std::string_view kKindNames = "text_in, text_out, integer_in";

// Must accept exactly the kinds listed in kKindNames, which the error message shows to the user.
bool knownKind(const std::string &kind) {
    return kind == "text_in" || kind == "text_out" || kind == "integer_in";
}

// Checks that the host can pass the parameters: text in, text out, then an optional integer.
void checkShape(const CommandDecl &cmd) {
    for (const auto &p : cmd.parameters) {
        if (!knownKind(p.kind)) {
            throw std::invalid_argument("parameter '" + p.name + "' has kind '" + p.kind +
                                        "', not one of " + std::string(kKindNames));
        }
    }
    const auto &ps = cmd.parameters;
    const bool shaped = (ps.size() == 2 || ps.size() == 3) && ps[0].kind == "text_in" &&
                        ps[1].kind == "text_out" && (ps.size() == 2 || ps[2].kind == "integer_in");
    if (!shaped) {
        throw std::invalid_argument(
            "its parameters are not (text_in, text_out) or (text_in, text_out, integer_in)");
    }
    if (cmd.result != "integer") {
        throw std::invalid_argument("its result is '" + cmd.result + "', not 'integer'");
    }
}

// A selector is a JSON integer naming one of the interface's command selectors, exactly:
// no boolean, no fraction or exponent form, nothing that would wrap or be cut to fit.
int32_t selectorOf(const nlohmann::json &value) {
    const std::string range = std::to_string(kFirstCommandSelectorOfInterface) + " to " +
                              std::to_string(kLastCommandSelectorOfInterface);
    if (!value.is_number_integer()) {
        throw std::invalid_argument("its selector " + value.dump() +
                                    " is not a whole number from " + range +
                                    " (written without a fraction or exponent)");
    }
    // nlohmann keeps non-negative integers it parses as unsigned. Read as int64_t, a value such as
    // 18446744073709551615 would become -1, so each storage form is compared in its own type.
    const bool inRange =
        value.is_number_unsigned()
            ? value.get<uint64_t>() >= static_cast<uint64_t>(kFirstCommandSelectorOfInterface) &&
                  value.get<uint64_t>() <= static_cast<uint64_t>(kLastCommandSelectorOfInterface)
            : value.get<int64_t>() >= kFirstCommandSelectorOfInterface &&
                  value.get<int64_t>() <= kLastCommandSelectorOfInterface;
    if (!inRange) {
        throw std::invalid_argument("its selector " + value.dump() + " is not one from " + range);
    }
    return static_cast<int32_t>(value.get<int64_t>());
}

// Names are shown and typed: none is empty, none holds a control character (C0, DEL or C1).
void checkName(const std::string &name, const std::string &which) {
    if (name.empty()) throw std::invalid_argument(which + " is empty");
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        // In UTF-8 the C1 controls U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F;
        // U+0085, for instance, is C2 85. The other byte pairs starting with 0xC2 are printable
        // signs or spaces and pass.
        const bool c1 = byte == 0xC2 && i + 1 < name.size() &&
                        static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(name[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            throw std::invalid_argument(which + " holds a control character at byte " +
                                        std::to_string(i));
        }
    }
}

// Strips nlohmann's "[json.exception.type.id] " prefix: the rest says what is wrong.
std::string jsonMessage(const nlohmann::json::exception &e) {
    std::string what = e.what();
    if (what.size() > 1 && what[0] == '[') {
        const auto close = what.find("] ");
        if (close != std::string::npos) what.erase(0, close + 2);
    }
    return what;
}

// Index counts from 1. The name is empty when the command failed before its name was read, and
// then the index alone identifies it.
std::string commandError(const std::string &path, std::size_t index, const std::string &name,
                         const std::string &what) {
    // A name with a control character is shown escaped, so that the message stays one line.
    const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F;
    });
    const std::string shown = plain ? name : nlohmann::json(name).dump(-1, ' ', true);
    const std::string label = name.empty() ? "" : " (" + shown + ")";
    return "malformed command declaration " + path + ": command " + std::to_string(index) + label +
           ": " + what;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        // The cast matters because tolower is undefined for negative values, which bytes from 0x80
        // up are where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// Levenshtein distance with a single row instead of a full table. Before step i, row[j] is the
// distance between the first i-1 characters of a and the first j of b. It counts bytes, so a
// changed non-ASCII letter may cost more than 1.
std::size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the diagonal neighbour of the next column, so it is saved before
            // being overwritten. For "ab" and "b" the row goes from 0 1 to 1 1 to 2 1, giving
            // distance 1.
            const std::size_t above = row[j];
            row[j] =
                std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

bool CommandDecl::takesInteger() const {
    for (const auto &p : parameters) {
        if (p.kind == "integer_in") return true;
    }
    return false;
}

// Exact and case-sensitive. readDeclaration refuses duplicate names, so in what it returns the
// first match is the only one. The pointer leads into this declaration and lasts no longer than
// its command list.
const CommandDecl *Declaration::find(std::string_view name) const {
    for (const auto &c : commands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Offers names for a mistyped command, in declaration order and ignoring ASCII case. A name
// matches if it is equal, ends in an underscore plus the wanted text, or is at most two edits
// away. Wanted "sort" finds "text_sort": the tail from position 5 matches and position 4 is the
// underscore.
std::vector<std::string> Declaration::suggestionsFor(std::string_view name) const {
    const std::string wanted = lowered(name);
    std::vector<std::string> out;
    if (wanted.empty()) return out;
    for (const auto &c : commands) {
        const std::string candidate = lowered(c.name);
        const bool suffix =
            candidate.size() > wanted.size() &&
            candidate.compare(candidate.size() - wanted.size(), wanted.size(), wanted) == 0 &&
            candidate[candidate.size() - wanted.size() - 1] == '_';
        if (candidate == wanted || suffix || editDistance(candidate, wanted) <= 2) {
            out.push_back(c.name);
        }
    }
    return out;
}

// Reads and checks the whole declaration, or throws a HostError at the first fault; a partly read
// one is not returned. Plugin::run relies on the guarantees made here: unique names and selectors,
// and parameters of a shape it can pass.
Declaration readDeclaration(const std::string &path) {
    const std::string what = "command declaration";
    const std::string todo = "a plug-in bundle holds it, as a file, beside its module";
    requireRegularFile(path, what, todo);
    std::string text;
    {
        const FileCloser file{openRegularFile(path, what, todo)};
        text = readWhole(file.fd, path, what);
    }
    Declaration decl;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception &e) {
        throw HostError("malformed command declaration " + path + ": " + jsonMessage(e));
    }
    if (!json.is_object() || !json.contains("commands") || !json["commands"].is_array()) {
        throw HostError("malformed command declaration " + path + ": it has no \"commands\" array");
    }
    std::size_t index = 0;
    for (const auto &c : json["commands"]) {
        ++index;
        CommandDecl cmd;
        // Both kinds of exception, nlohmann's for missing or mistyped members and invalid_argument
        // from the checks, end as one HostError that names the file and the command.
        try {
            if (!c.is_object()) throw std::invalid_argument("it is not an object");
            cmd.name = c.at("name").get<std::string>();
            checkName(cmd.name, "its name");
            cmd.selector = selectorOf(c.at("selector"));
            cmd.result = c.at("result").get<std::string>();
            for (const auto &p : c.at("parameters")) {
                if (!p.is_object()) throw std::invalid_argument("a parameter is not an object");
                cmd.parameters.push_back(
                    {p.at("name").get<std::string>(), p.at("kind").get<std::string>()});
                checkName(cmd.parameters.back().name, "a parameter's name");
            }
            checkShape(cmd);
            // Compared only with the commands accepted so far, so the later of two clashing
            // commands is the one reported.
            for (const auto &seen : decl.commands) {
                if (seen.name == cmd.name) {
                    throw std::invalid_argument("its name is declared twice");
                }
                if (seen.selector == cmd.selector) {
                    throw std::invalid_argument("its selector is also that of " + seen.name);
                }
            }
        } catch (const nlohmann::json::exception &e) {
            throw HostError(commandError(path, index, cmd.name, jsonMessage(e)));
        } catch (const std::invalid_argument &e) {
            throw HostError(commandError(path, index, cmd.name, e.what()));
        }
        decl.commands.push_back(std::move(cmd));
    }
    if (decl.commands.empty()) {
        throw HostError("malformed command declaration " + path + ": it declares no command");
    }
    return decl;
}

void checkLoadableModule(const std::string &path) {
    const FileCloser file{openCheckedModule(path)};
}

int openCheckedModule(const std::string &path) {
    const std::string what = "plug-in module";
    requireRegularFile(path, what, kGiveBundle);
    FileCloser file{openRegularFile(path, what, kGiveBundle)};
    struct stat st;
    if (fstat(file.fd, &st) != 0) {
        throw HostError("cannot read the plug-in module " + path + ": " + errorText(errno));
    }
    const auto size = static_cast<uint64_t>(st.st_size);
    const auto refuse = [&](const std::string &why) {
        throw HostError("the plug-in module " + path +
                        " is no loadable shared object for this machine: " + why +
                        "; rebuild or reinstall the plug-in, or " + kGiveBundle);
    };
    ElfW(Ehdr) header;
    if (!readElfHeader(file.fd, header)) refuse("it does not start with an ELF header");
    const ElfIdentity &own = ownIdentity();
    if (header.e_ident[EI_CLASS] != own.elfClass || header.e_ident[EI_DATA] != own.data) {
        refuse("its ELF class or byte order is not this program's");
    }
    if (own.machine != 0 && header.e_machine != own.machine) {
        refuse("it is built for machine " + std::to_string(header.e_machine) +
               ", this program for " + std::to_string(own.machine));
    }
    if (header.e_type != ET_DYN) {
        refuse("its ELF type is " + std::to_string(header.e_type) + ", not a shared object (" +
               std::to_string(ET_DYN) + ")");
    }
    if (header.e_phnum == 0 || header.e_phentsize != sizeof(ElfW(Phdr))) {
        refuse("it has no program headers of this machine's size");
    }
    const uint64_t tableEnd =
        uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * sizeof(ElfW(Phdr));
    if (header.e_phoff > size || tableEnd > size) {
        refuse("its program headers end at byte " + std::to_string(tableEnd) + ", beyond its " +
               std::to_string(size) + " bytes (a truncated file)");
    }
    std::vector<ElfW(Phdr)> headers(header.e_phnum);
    const auto tableBytes = static_cast<ssize_t>(headers.size() * sizeof(ElfW(Phdr)));
    if (pread(file.fd, headers.data(), static_cast<std::size_t>(tableBytes),
              static_cast<off_t>(header.e_phoff)) != tableBytes) {
        refuse("its program headers cannot be read");
    }
    for (const auto &ph : headers) {
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        const uint64_t end = uint64_t{ph.p_offset} + uint64_t{ph.p_filesz};
        if (ph.p_offset > size || end < ph.p_offset || end > size) {
            refuse("a segment it loads ends at byte " + std::to_string(end) + ", beyond its " +
                   std::to_string(size) + " bytes (a truncated file)");
        }
    }
    const int checked = file.fd;
    file.fd = -1;  // the caller's from here on
    return checked;
}

namespace {

// Refuses a text longer than a record's signed 32-bit length counts.
void checkTextLength(std::size_t units) {
    if (units > kMaxTextUnits) {
        throw HostError("the text is " + std::to_string(units) +
                        " UTF-16 units long; a host text holds at most " +
                        std::to_string(kMaxTextUnits));
    }
}

}  // namespace

// The length is checked before anything is allocated, so a refused text leaves nothing to release.
HostText::HostText(std::u16string_view text) {
    checkTextLength(text.size());
    std::memset(&record_, 0, sizeof record_);
    record_.length = static_cast<int32_t>(text.size());
    record_.units = allocateUnits(text);
}

// Releases whatever units the record holds now, which may be those the callback stored during a
// command and not those it was built with.
HostText::~HostText() {
    releaseUnits(record_.units);
}

// Takes over the units without copying them. The length is read before the move empties the
// string, and the old units are released only after the new ones are in place, so an exception
// leaves the record as it was.
void HostText::adopt(std::u16string &&units) {
    checkTextLength(units.size());
    const auto length = static_cast<int32_t>(units.size());
    PA_Unichar *adopted = adoptUnits(std::move(units));
    releaseUnits(record_.units);
    record_.units = adopted;
    record_.length = length;
}

std::u16string_view HostText::view() const {
    // A negative length would turn into a huge size in the cast below, so it counts as empty, as
    // do null units. The view is valid until the record gets other units.
    if (record_.units == nullptr || record_.length <= 0) return {};
    return std::u16string_view(record_.units, static_cast<std::size_t>(record_.length));
}

namespace {

// The name under which the loader opens the checked descriptor itself, so that the file it
// maps is the file that was checked, whatever has since become of the path.
std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// True when the loader still holds the object it opened under that name. It then knows the
// object by the name too, and would give it for that name again.
bool loaderKnows(const std::string &name) {
    void *held = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (held == nullptr) return false;
    dlclose(held);
    return true;
}

}  // namespace

Plugin::Plugin(const std::string &path) : modulePath_(modulePathFor(path)) {
    // A descriptor number stays taken while the loader knows a module by its name (unload()),
    // so the name given here is no other module's.
    FileCloser module{openCheckedModule(modulePath_)};
    loadedName_ = descriptorPath(module.fd);
    handle_ = dlopen(loadedName_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw HostError("cannot load the plug-in " + modulePath_ + " (opened as " + loadedName_ +
                        ", which needs /proc): " + dlerror());
    }
    moduleFd_ = module.fd;
    module.fd = -1;
    try {
        void *entry = dlsym(handle_, "QuarnPackex");
        if (entry == nullptr) {
            throw HostError("the plug-in " + modulePath_ + " has no QuarnPackex entry point");
        }
        // The entry point must be code of this module: a data object of that name (or one of a
        // library the module needs) would be jumped into.
        link_map *loaded = nullptr;
        if (dlinfo(handle_, RTLD_DI_LINKMAP, &loaded) != 0 || loaded == nullptr) {
            throw HostError("cannot load the plug-in " + modulePath_ + ": " + dlerror());
        }
        Dl_info info{};
        void *entrySymbol = nullptr;
        const bool found =
            dladdr1(entry, &info, &entrySymbol, RTLD_DL_SYMENT) != 0 && entrySymbol != nullptr &&
            info.dli_sname != nullptr && std::strcmp(info.dli_sname, "QuarnPackex") == 0 &&
            info.dli_fname != nullptr && std::strcmp(info.dli_fname, loaded->l_name) == 0;
        const auto *symbol = static_cast<const ElfW(Sym) *>(entrySymbol);
        if (!found || (symbol->st_info & 0xF) != STT_FUNC) {  // the low half is the type
            throw HostError("the plug-in " + modulePath_ +
                            "'s QuarnPackex is no function of the module (its dynamic symbol "
                            "table gives it another type); rebuild or reinstall the plug-in, or " +
                            kGiveBundle);
        }
        entry_ = reinterpret_cast<QuarnPackexFn>(entry);
        const auto declPath = std::filesystem::path(modulePath_).parent_path() / "commands.json";
        declaration_ = readDeclaration(declPath.string());
    } catch (...) {
        unload();
        throw;
    }
}

void Plugin::unload() {
    dlclose(handle_);
    handle_ = nullptr;
    // A module that stays loaded (one the loader cannot unload) keeps its descriptor, so that
    // the number, and with it the name the loader knows it by, is never given to another file.
    if (!loaderKnows(loadedName_)) close(moduleFd_);
    moduleFd_ = -1;
}

Plugin::~Plugin() {
    if (handle_ != nullptr) unload();
}

// Sends the initialising selector with a callback, hostCallback if none is given, and returns the
// block as the plug-in left it. The plug-in sees a local that is gone after the call, so only its
// contents may be kept.
PluginInitBlock Plugin::initialise(int32_t selector, PA_Callback callback) {
    PluginInitBlock init{};
    init.callback = callback != nullptr ? callback : hostCallback;
    entry_(selector, &init, nullptr, nullptr);
    return init;
}

void Plugin::call(int32_t selector, void *parameters, void *data, void *result) const {
    entry_(selector, parameters, data, result);
}

// Convenience form that makes both records and copies the output out before they are released. An
// exception from the command releases them too.
RunResult Plugin::run(std::string_view name, std::u16string_view text, int32_t integer) const {
    const CommandDecl *cmd = declaration_.find(name);
    if (cmd == nullptr) throw HostError("unknown command " + std::string(name));
    HostText input(text);
    HostText output;
    RunResult r;
    r.result = run(*cmd, input, output, integer);
    r.output = output.value();
    return r;
}

// Runs one command on the caller's records and returns its integer result, or throws
// CommandFailed. Reports are judged before the result, so a refusal by the host is named as the
// cause even if the command also left its result unset.
int32_t Plugin::run(const CommandDecl &command, HostText &input, HostText &output,
                    int32_t integer) const {
    int32_t number = integer;
    // All three slots are filled even for a command that declares two parameters. The integer is a
    // local copy, so nothing the plug-in writes to it reaches the caller.
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&number)};
    // Both halves seeded with kUnsetResult: the command writes only the low half.
    long long slot;
    const int32_t seed[2] = {kUnsetResult, kUnsetResult};
    std::memcpy(&slot, seed, sizeof slot);
    takeReportedErrors();  // what earlier calls left is not this command's
    call(command.selector, parameters, nullptr, &slot);
    const std::vector<ReportedError> errors = takeReportedErrors();
    if (!errors.empty()) {
        const ReportedError &e = errors.front();
        const std::string op =
            e.operation == PA_OP_SET_UNISTRING ? "storing its output text" : "a host operation";
        if (e.code == kErrorNoMemory) {
            throw CommandFailed(CommandFailed::Cause::HostOutOfMemory,
                                "the host ran out of memory " + op + " for " + command.name +
                                    ", so its output is lost; give it more memory or a smaller "
                                    "input");
        }
        if (e.code == kErrorTooLong) {
            throw CommandFailed(CommandFailed::Cause::HostTextTooLong,
                                "the output of " + command.name +
                                    " is longer than a host text "
                                    "holds (" +
                                    std::to_string(kMaxTextUnits) +
                                    " UTF-16 units), so the host refused it; split the input");
        }
        throw CommandFailed(CommandFailed::Cause::HostOther, "the host reported error " +
                                                                 std::to_string(e.code) + " to " +
                                                                 command.name + " (" + op +
                                                                 "), so its output is not to be "
                                                                 "trusted");
    }
    int32_t low;
    // Reads the first four bytes of the slot, which are the low half on a little-endian machine.
    std::memcpy(&low, &slot, sizeof low);
    // The seed is still there, so the command gave no result. This reserves kUnsetResult: a
    // command that returned that very number would count as failed.
    if (low == kUnsetResult) {
        throw CommandFailed(CommandFailed::Cause::NoResult,
                            command.name +
                                " failed inside the plug-in: it returned without "
                                "setting its result and left its output as it was (it ran out of "
                                "memory, or its output would not fit a host text); give it more "
                                "memory or a smaller input");
    }
    return low;
}

// The function the plug-in calls during a command. The return value only says whether the
// operation is known: a failed one still returns 0, with its code in the block and in this
// thread's reports. An unknown operation returns -1 and is not reported.
int32_t hostCallback(int32_t operation, void *block) {
    switch (operation) {
        case PA_OP_SET_UNISTRING: {
            auto &b = *static_cast<PA_SetUnistringBlock *>(block);
            setUnistring(b);
            report(operation, b.error);
            return 0;
        }
        case PA_OP_GET_BLOB_PARAMETER: {
            auto &b = *static_cast<PA_GetBlobParameterBlock *>(block);
            getBlobParameter(b);
            report(operation, b.error);
            return 0;
        }
        case PA_OP_NEW_HANDLE:
        case PA_OP_DISPOSE_HANDLE:
        case PA_OP_GET_HANDLE_SIZE:
        case PA_OP_LOCK_HANDLE:
        case PA_OP_UNLOCK_HANDLE: {
            auto &b = *static_cast<PA_HandleBlock *>(block);
            serveHandle(operation, b);
            report(operation, b.error);
            return 0;
        }
        default:
            return -1;
    }
}

// Empties the list by swapping, so each report is handed out once and the limit on kept reports
// starts afresh. It sees only the calling thread's reports.
std::vector<ReportedError> takeReportedErrors() {
    std::vector<ReportedError> taken;
    taken.swap(tReports.first);
    return taken;
}

// Makes the next `count` text stores by the callback fail as if memory had run out; with 2, the
// third succeeds. It replaces what was left of an earlier count, 0 cancels it, and HostText's own
// allocations are unaffected.
void refuseTextStores(int count) {
    std::lock_guard lock(state().mutex);
    state().storeRefusals = count;
}

// Makes a handle holding a copy of the bytes, from the same number sequence the plug-in's requests
// use. It ignores planned refusals, and the handle lives until someone disposes of it.
PA_Handle newHandle(const std::vector<uint8_t> &bytes) {
    std::lock_guard lock(state().mutex);
    const PA_Handle h = state().nextHandle++;
    state().handles[h] = bytes;
    return h;
}

// Returns a copy made under the lock, so it stays valid if another thread disposes of the handle.
std::vector<uint8_t> handleBytes(PA_Handle handle) {
    std::lock_guard lock(state().mutex);
    auto it = state().handles.find(handle);
    if (it == state().handles.end()) throw HostError("no such handle");
    return it->second;
}

bool isLiveHandle(PA_Handle handle) {
    std::lock_guard lock(state().mutex);
    return state().handles.count(handle) != 0;
}

// An unknown handle is silently ignored here, whereas the callback's dispose operation reports
// kErrorBadHandle.
void disposeHandle(PA_Handle handle) {
    std::lock_guard lock(state().mutex);
    state().handles.erase(handle);
}

std::size_t liveHandleCount() {
    std::lock_guard lock(state().mutex);
    return state().handles.size();
}

// Counts the unit blocks the host still owns. A HostText adds one, and replacing its text swaps
// one for another, so a count that stays higher after the records are gone points to units not
// released.
std::size_t liveStringCount() {
    std::lock_guard lock(state().mutex);
    return state().strings.size();
}

// Makes the next `count` handle requests from the plug-in fail; newHandle is not affected. A new
// call replaces the remaining count.
void refuseHandleAllocations(int count) {
    std::lock_guard lock(state().mutex);
    state().refusals = count;
}

namespace {

bool isAsciiByte(char c) {
    // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
    // ASCII.
    return static_cast<unsigned char>(c) < 0x80;
}
bool isAsciiUnit(char16_t u) {
    return u < 0x80;
}

}  // namespace

// ASCII runs (zero bytes included: they are text here, as a file may hold them) are widened in
// bulk; the runs between them go through the shared decoder, which then never meets a zero
// byte. No sequence spans an ASCII byte, so the cuts change nothing.
std::u16string utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    // Enough for well-formed text, as no UTF-8 sequence gives more UTF-16 units than it has bytes.
    out.reserve(utf8.size());
    const char *p = utf8.data();
    const char *const end = p + utf8.size();
    while (p < end) {
        const char *const ascii = std::find_if_not(p, end, isAsciiByte);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(ascii - p));
        std::transform(p, ascii, out.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char c) { return static_cast<char16_t>(c); });
        // For the bytes 61 C3 A9 62, the first pass widens 61 and hands C3 A9 to the decoder; the
        // second widens 62 and hands it an empty run. Each pass moves p forward, so the loop ends.
        p = std::find_if(ascii, end, isAsciiByte);
        korvane::appendUtf16FromUtf8(ascii, static_cast<std::size_t>(p - ascii), out);
    }
    return out;
}

// Appends to what `out` already holds. Zero units count as ASCII and come out as zero bytes, the
// mirror of utf16FromUtf8.
void appendUtf8(std::string &out, std::u16string_view utf16) {
    const char16_t *p = utf16.data();
    const char16_t *const end = p + utf16.size();
    while (p < end) {
        const char16_t *const ascii = std::find_if_not(p, end, isAsciiUnit);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(ascii - p));
        std::transform(p, ascii, out.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char16_t u) { return static_cast<char>(u); });
        // A surrogate pair is two non-ASCII units, so it always lies in one run.
        p = std::find_if(ascii, end, isAsciiUnit);
        korvane::appendUtf8FromUtf16(ascii, static_cast<std::size_t>(p - ascii), out);
    }
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    // Three bytes is the most a single unit needs; a surrogate pair takes four bytes for its two
    // units. The reservation avoids regrowth at the price of spare room for mostly ASCII text.
    out.reserve(utf16.size() * 3);
    appendUtf8(out, utf16);
    return out;
}

}  // namespace quarn
