// A minimal Quarn host: loads a plug-in bundle, initialises it, serves its callback and runs
// its commands by name from the bundle's command declaration. Used by the `quarnhost` tool and
// by the end-to-end tests.
#ifndef QUARNHOST_QUARNHOST_H
#define QUARNHOST_QUARNHOST_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/quarn_api.h"

namespace quarn {

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ParameterDecl {
    std::string name;
    std::string kind;  // "text_in", "text_out" or "integer_in"
};

struct CommandDecl {
    int32_t selector = 0;
    std::string name;
    std::vector<ParameterDecl> parameters;
    std::string result;  // "integer"
    bool takesInteger() const;
};

struct Declaration {
    std::vector<CommandDecl> commands;
    const CommandDecl *find(std::string_view name) const;
};

Declaration readDeclaration(const std::string &path);

// A text parameter: a PA_Unistring record whose units the host owns.
class HostText {
  public:
    explicit HostText(std::u16string_view text = {});
    ~HostText();
    HostText(const HostText &) = delete;
    HostText &operator=(const HostText &) = delete;

    PA_Unistring *record() { return &record_; }
    std::u16string value() const;

  private:
    PA_Unistring record_;
};

struct RunResult {
    std::u16string output;  // parameter 2 after the call
    int32_t result = 0;     // low half of the result slot
};

class Plugin {
  public:
    // `path` is a bundle directory (X.bundle) or the module itself.
    explicit Plugin(const std::string &path);
    ~Plugin();
    Plugin(const Plugin &) = delete;
    Plugin &operator=(const Plugin &) = delete;

    // Sends an initialisation selector with this host's callback; returns the record as the
    // plug-in left it.
    PluginInitBlock initialise(int32_t selector = kInitSelector, PA_Callback callback = nullptr);
    void call(int32_t selector, void *parameters, void *data, void *result) const;
    QuarnPackexFn entry() const { return entry_; }

    const Declaration &declaration() const { return declaration_; }
    const std::string &modulePath() const { return modulePath_; }

    // Runs a declared command with a text (and the integer parameter where it takes one).
    RunResult run(std::string_view name, std::u16string_view text, int32_t integer = 0) const;

  private:
    void *handle_ = nullptr;
    QuarnPackexFn entry_ = nullptr;
    std::string modulePath_;
    Declaration declaration_;
};

// The host's side of the callback protocol.
int32_t hostCallback(int32_t operation, void *block);

// Host-owned blocks of bytes (blob handles), for tests and tools.
PA_Handle newHandle(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> handleBytes(PA_Handle handle);
bool isLiveHandle(PA_Handle handle);
void disposeHandle(PA_Handle handle);
std::size_t liveHandleCount();
std::size_t liveStringCount();
// The next `count` handle allocations requested by the plug-in fail (0: none fail).
void refuseHandleAllocations(int count);

// Text conversions of the host side.
std::u16string utf16FromUtf8(std::string_view utf8);  // input must be well-formed
std::string utf8FromUtf16(std::u16string_view utf16);

}  // namespace quarn

#endif
