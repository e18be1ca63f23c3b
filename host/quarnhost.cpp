#include "quarnhost.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "utf.h"

namespace quarn {
namespace {

constexpr int16_t kErrorNoMemory = -108;
constexpr int16_t kErrorBadHandle = -109;
constexpr int16_t kErrorTooLong = -110;

struct HostState {
    std::mutex mutex;
    std::set<const PA_Unichar *> strings;  // units the host allocated for text records
    std::map<PA_Handle, std::vector<uint8_t>> handles;
    PA_Handle nextHandle = 0x1000;
    int refusals = 0;
};

HostState &state() {
    static HostState s;
    return s;
}

PA_Unichar *allocateUnits(std::u16string_view text) {
    auto units = std::make_unique<PA_Unichar[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(units.get(), text.data(), text.size() * sizeof(PA_Unichar));
    std::lock_guard lock(state().mutex);
    state().strings.insert(units.get());
    return units.release();
}

void releaseUnits(const PA_Unichar *units) {
    if (units == nullptr) return;
    {
        std::lock_guard lock(state().mutex);
        if (state().strings.erase(units) == 0) return;  // not ours
    }
    delete[] units;
}

void setUnistring(PA_SetUnistringBlock &block) {
    std::size_t count = 0;
    while (block.units[count] != 0)
        ++count;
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
    if (fs::is_directory(p)) {
        std::string stem = p.filename().string();
        if (stem.empty()) stem = p.parent_path().filename().string();
        const auto dot = stem.rfind(".bundle");
        if (dot != std::string::npos) stem.resize(dot);
        return (p / "Contents" / "MacOS" / stem).string();
    }
    return p.string();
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

Declaration readDeclaration(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw HostError("cannot read the command declaration " + path);
    Declaration decl;
    try {
        const auto json = nlohmann::json::parse(in);
        for (const auto &c : json.at("commands")) {
            CommandDecl cmd;
            cmd.selector = c.at("selector").get<int32_t>();
            cmd.name = c.at("name").get<std::string>();
            cmd.result = c.at("result").get<std::string>();
            for (const auto &p : c.at("parameters")) {
                cmd.parameters.push_back(
                    {p.at("name").get<std::string>(), p.at("kind").get<std::string>()});
            }
            decl.commands.push_back(std::move(cmd));
        }
    } catch (const nlohmann::json::exception &e) {
        throw HostError("malformed command declaration " + path + ": " + e.what());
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

std::u16string HostText::value() const {
    if (record_.units == nullptr || record_.length <= 0) return {};
    return std::u16string(record_.units, static_cast<std::size_t>(record_.length));
}

Plugin::Plugin(const std::string &path) : modulePath_(modulePathFor(path)) {
    if (!std::filesystem::exists(modulePath_)) {
        throw HostError("no plug-in at " + modulePath_ +
                        " (build it, or give its bundle with --plugin)");
    }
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
    int32_t number = integer;
    unsigned char *parameters[3] = {reinterpret_cast<unsigned char *>(input.record()),
                                    reinterpret_cast<unsigned char *>(output.record()),
                                    reinterpret_cast<unsigned char *>(&number)};
    long long slot = 0;
    call(cmd->selector, parameters, nullptr, &slot);
    RunResult r;
    r.output = output.value();
    int32_t low;
    std::memcpy(&low, &slot, sizeof low);
    r.result = low;
    return r;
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

std::u16string utf16FromUtf8(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    // Zero bytes are text here (a file may hold them), so decode around them.
    std::size_t i = 0;
    while (i < utf8.size()) {
        i += korvane::appendUtf16FromUtf8(utf8.data() + i, utf8.size() - i, out);
        if (i < utf8.size()) {
            out.push_back(0);
            ++i;
        }
    }
    return out;
}

std::string utf8FromUtf16(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size() * 3);
    korvane::appendUtf8FromUtf16(utf16.data(), utf16.size(), out);
    return out;
}

}  // namespace quarn
