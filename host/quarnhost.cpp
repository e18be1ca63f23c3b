#include "quarnhost.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "utf.h"

namespace quarn {
namespace {

constexpr int16_t kErrorNoMemory = -108;
constexpr int16_t kErrorBadHandle = -109;
constexpr int16_t kErrorTooLong = -110;

struct HostState {
    std::mutex mutex;
    // Units of the text records the host made, by address; a string's units keep their
    // address while it lives here, since nothing changes it.
    std::map<const PA_Unichar *, std::unique_ptr<std::u16string>> strings;
    std::map<PA_Handle, std::vector<uint8_t>> handles;
    PA_Handle nextHandle = 0x1000;
    int refusals = 0;
};

HostState &state() {
    static HostState s;
    return s;
}

// Takes over `text` as the units of a host record; they stay zero-terminated.
PA_Unichar *adoptUnits(std::u16string &&text) {
    auto owned = std::make_unique<std::u16string>(std::move(text));
    PA_Unichar *units = owned->data();
    std::lock_guard lock(state().mutex);
    state().strings.emplace(units, std::move(owned));
    return units;
}

PA_Unichar *allocateUnits(std::u16string_view text) {
    return adoptUnits(std::u16string(text));
}

void releaseUnits(const PA_Unichar *units) {
    if (units == nullptr) return;
    std::unique_ptr<std::u16string> owned;  // freed outside the lock
    std::lock_guard lock(state().mutex);
    auto it = state().strings.find(units);
    if (it == state().strings.end()) return;  // not ours
    owned = std::move(it->second);
    state().strings.erase(it);
}

void setUnistring(PA_SetUnistringBlock &block) {
    std::size_t count = 0;
    while (block.units[count] != 0) {
        ++count;
    }
    if (count > INT32_MAX) {
        block.error = kErrorTooLong;
        return;
    }
    PA_Unichar *units;
    try {
        units = allocateUnits(std::u16string_view(block.units, count));
    } catch (const std::bad_alloc &) {
        block.error = kErrorNoMemory;
        return;
    }
    PA_Unistring updated;
    std::memcpy(&updated, block.record, sizeof updated);
    releaseUnits(updated.units);
    updated.length = static_cast<int32_t>(count);
    updated.units = units;
    std::memcpy(block.record, &updated, sizeof updated);
}

void serveHandle(int32_t operation, PA_HandleBlock &block) {
    HostState &s = state();
    std::lock_guard lock(s.mutex);
    if (operation == PA_OP_NEW_HANDLE) {
        if (block.size < 0 || s.refusals > 0) {
            if (s.refusals > 0) --s.refusals;
            block.handle = 0;
            block.error = kErrorNoMemory;
            return;
        }
        block.handle = s.nextHandle++;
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
        case PA_OP_LOCK_HANDLE: {
            static uint8_t emptyContents = 0;
            block.address = it->second.empty() ? &emptyContents : it->second.data();
            break;
        }
        case PA_OP_UNLOCK_HANDLE:
            break;
        default:
            block.error = kErrorBadHandle;
    }
}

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

std::string modulePathFor(const std::string &path) {
    namespace fs = std::filesystem;
    fs::path p(path);
    if (!fs::exists(p)) {
        throw HostError("no plug-in at " + path +
                        " (no such file or folder); build the project, or give the bundle "
                        "(a folder X.bundle) or its module with --plugin");
    }
    if (fs::is_directory(p)) {
        std::string stem = p.filename().string();
        if (stem.empty()) stem = p.parent_path().filename().string();
        const auto dot = stem.rfind(".bundle");
        if (dot != std::string::npos) stem.resize(dot);
        const fs::path module = p / "Contents" / "MacOS" / stem;
        if (!fs::exists(module)) {
            throw HostError(path + " is no plug-in bundle: it has no module Contents/MacOS/" +
                            stem + "; give --plugin a folder X.bundle with Contents/MacOS/X");
        }
        return module.string();
    }
    return p.string();
}

constexpr std::string_view kKindNames = "text_in, text_out, integer_in";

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
    if (cmd.selector <= 0) {
        throw std::invalid_argument("its selector " + std::to_string(cmd.selector) +
                                    " is not a positive number");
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

std::string commandError(const std::string &path, std::size_t index, const std::string &name,
                         const std::string &what) {
    const std::string label = name.empty() ? "" : " (" + name + ")";
    return "malformed command declaration " + path + ": command " + std::to_string(index) + label +
           ": " + what;
}

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char &c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::size_t editDistance(const std::string &a, const std::string &b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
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

const CommandDecl *Declaration::find(std::string_view name) const {
    for (const auto &c : commands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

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

Declaration readDeclaration(const std::string &path) {
    std::ifstream in(path);
    if (!in) {
        throw HostError("cannot read the command declaration " + path + " (" +
                        std::strerror(errno) + "); a plug-in bundle holds it beside its module");
    }
    Declaration decl;
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(in);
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
        try {
            cmd.name = c.at("name").get<std::string>();
            cmd.selector = c.at("selector").get<int32_t>();
            cmd.result = c.at("result").get<std::string>();
            for (const auto &p : c.at("parameters")) {
                cmd.parameters.push_back(
                    {p.at("name").get<std::string>(), p.at("kind").get<std::string>()});
            }
            checkShape(cmd);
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

HostText::HostText(std::u16string_view text) {
    std::memset(&record_, 0, sizeof record_);
    record_.length = static_cast<int32_t>(text.size());
    record_.units = allocateUnits(text);
}

HostText::~HostText() {
    releaseUnits(record_.units);
}

void HostText::adopt(std::u16string &&units) {
    if (units.size() > kMaxTextUnits) {
        throw HostError("the text is " + std::to_string(units.size()) +
                        " UTF-16 units long; a host text holds at most " +
                        std::to_string(kMaxTextUnits));
    }
    const auto length = static_cast<int32_t>(units.size());
    PA_Unichar *adopted = adoptUnits(std::move(units));
    releaseUnits(record_.units);
    record_.units = adopted;
    record_.length = length;
}

std::u16string_view HostText::view() const {
    if (record_.units == nullptr || record_.length <= 0) return {};
    return std::u16string_view(record_.units, static_cast<std::size_t>(record_.length));
}

Plugin::Plugin(const std::string &path) : modulePath_(modulePathFor(path)) {
    handle_ = dlopen(modulePath_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        throw HostError("cannot load the plug-in " + modulePath_ + ": " + dlerror());
    }
    entry_ = reinterpret_cast<QuarnPackexFn>(dlsym(handle_, "QuarnPackex"));
    if (entry_ == nullptr) {
        dlclose(handle_);
        throw HostError("the plug-in " + modulePath_ + " has no QuarnPackex entry point");
    }
    try {
        const auto declPath = std::filesystem::path(modulePath_).parent_path() / "commands.json";
        declaration_ = readDeclaration(declPath.string());
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

Plugin::~Plugin() {
    if (handle_ != nullptr) dlclose(handle_);
}

PluginInitBlock Plugin::initialise(int32_t selector, PA_Callback callback) {
    PluginInitBlock init{};
    init.callback = callback != nullptr ? callback : hostCallback;
    entry_(selector, &init, nullptr, nullptr);
    return init;
}

void Plugin::call(int32_t selector, void *parameters, void *data, void *result) const {
    entry_(selector, parameters, data, result);
}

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

int32_t Plugin::run(const CommandDecl &command, HostText &input, HostText &output,
                    int32_t integer) const {
    int32_t number = integer;
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&number)};
    long long slot = 0;
    call(command.selector, parameters, nullptr, &slot);
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    return low;
}

int32_t hostCallback(int32_t operation, void *block) {
    switch (operation) {
        case PA_OP_SET_UNISTRING:
            setUnistring(*static_cast<PA_SetUnistringBlock *>(block));
            return 0;
        case PA_OP_GET_BLOB_PARAMETER:
            getBlobParameter(*static_cast<PA_GetBlobParameterBlock *>(block));
            return 0;
        case PA_OP_NEW_HANDLE:
        case PA_OP_DISPOSE_HANDLE:
        case PA_OP_GET_HANDLE_SIZE:
        case PA_OP_LOCK_HANDLE:
        case PA_OP_UNLOCK_HANDLE:
            serveHandle(operation, *static_cast<PA_HandleBlock *>(block));
            return 0;
        default:
            return -1;
    }
}

PA_Handle newHandle(const std::vector<uint8_t> &bytes) {
    std::lock_guard lock(state().mutex);
    const PA_Handle h = state().nextHandle++;
    state().handles[h] = bytes;
    return h;
}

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

void disposeHandle(PA_Handle handle) {
    std::lock_guard lock(state().mutex);
    state().handles.erase(handle);
}

std::size_t liveHandleCount() {
    std::lock_guard lock(state().mutex);
    return state().handles.size();
}

std::size_t liveStringCount() {
    std::lock_guard lock(state().mutex);
    return state().strings.size();
}

void refuseHandleAllocations(int count) {
    std::lock_guard lock(state().mutex);
    state().refusals = count;
}

namespace {

bool isAsciiByte(char c) {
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
    out.reserve(utf8.size());
    const char *p = utf8.data();
    const char *const end = p + utf8.size();
    while (p < end) {
        const char *const ascii = std::find_if_not(p, end, isAsciiByte);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(ascii - p));
        std::transform(p, ascii, out.begin() + static_cast<std::ptrdiff_t>(at),
                       [](char c) { return static_cast<char16_t>(c); });
        p = std::find_if(ascii, end, isAsciiByte);
        korvane::appendUtf16FromUtf8(ascii, static_cast<std::size_t>(p - ascii), out);
    }
    return out;
}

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
    out.reserve(utf16.size() * 3);
    appendUtf8(out, utf16);
    return out;
}

}  // namespace quarn
