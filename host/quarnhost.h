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

#include "quarn_api.h"

namespace quarn {

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ParameterDecl {
    std::string name;
    std::string kind;  // "text_in", "text_out" or "integer_in"
};

// One command of the declaration. This host runs commands of the shape (text in, text out)
// or (text in, text out, integer in) with an integer result; readDeclaration refuses others.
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
    // Declared names close to `name` (same letters in another case, a missing prefix, a typo).
    std::vector<std::string> suggestionsFor(std::string_view name) const;
};

// Reads and checks a command declaration (the bundle's commands.json). Throws HostError that
// names the file and what is wrong in it.
Declaration readDeclaration(const std::string &path);

// A text parameter: a PA_Unistring record whose units the host owns.
class HostText {
  public:
    explicit HostText(std::u16string_view text = {});
    ~HostText();
    HostText(const HostText &) = delete;
    HostText &operator=(const HostText &) = delete;

    // The record takes over `units` without copying them. Throws HostError when they are more
    // than a record can count (2,147,483,647), leaving the text as it was.
    void adopt(std::u16string &&units);

    PA_Unistring *record() { return &record_; }
    std::u16string value() const { return std::u16string(view()); }
    std::u16string_view view() const;

  private:
    PA_Unistring record_;
};

// The most units a host text record holds: its length is a signed 32-bit count.
inline constexpr std::size_t kMaxTextUnits = INT32_MAX;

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
    // The same on records the caller holds, so that large texts are not copied on the host's
    // side: `output` receives parameter 2; returns the low half of the result slot.
    int32_t run(const CommandDecl &command, HostText &input, HostText &output,
                int32_t integer = 0) const;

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
// Appends the UTF-8 form of `utf16` to `out` (as utf8FromUtf16 does, without the reservation).
void appendUtf8(std::string &out, std::u16string_view utf16);

}  // namespace quarn

#endif
