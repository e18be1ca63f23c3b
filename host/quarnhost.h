// A minimal Quarn host: loads a plug-in bundle, initialises it, serves its callback and runs
// its commands by name from the bundle's command declaration. Used by the `quarnhost` tool and
// by the end-to-end tests.
#ifndef KORVANE_HOST_QUARNHOST_H
#define KORVANE_HOST_QUARNHOST_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "hostapi/quarn_api.h"

namespace quarn {

class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A command that did not complete: it came back without setting its result (it failed inside
// the plug-in, which then leaves its parameters as they were), or the host's callback reported
// an error to it during the call (the plug-in does not look at those). Its output parameter is
// then not its output.
class CommandFailed : public HostError {
  public:
    enum class Cause {
        NoResult,         // the result slot came back as the host seeded it
        HostOutOfMemory,  // the host could not allocate what the plug-in asked it to store
        HostTextTooLong,  // the plug-in stored a text longer than a host record holds
        HostOther,        // any other error the callback reported (a bad handle, say)
    };
    CommandFailed(Cause cause, const std::string &message) : HostError(message), cause_(cause) {}
    Cause cause() const { return cause_; }

  private:
    Cause cause_;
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
// names the file and what is wrong in it; a path that is no regular file (after links are
// followed) is refused without being opened, so a FIFO cannot block the host.
Declaration readDeclaration(const std::string &path);

// Checks, without loading it, that `path` is a regular file holding an ELF shared object for
// this machine whose program headers and loadable segments lie within the file (the loader
// maps them, and a part beyond the end of a truncated file would fault when touched). Throws
// HostError saying what is wrong.
void checkLoadableModule(const std::string &path);
// The same, leaving the checked file open: returns its descriptor, which the caller closes.
int openCheckedModule(const std::string &path);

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
inline constexpr std::size_t kMaxTextUnits = kMaxUnistringLength;

// What the host puts in the low half of the result slot before a command: no command result,
// since the commands return 0 or 1. A slot that still holds it afterwards was never set.
inline constexpr int32_t kUnsetResult = INT32_MIN;

struct RunResult {
    std::u16string output;  // parameter 2 after the call
    int32_t result = 0;     // low half of the result slot
};

class Plugin {
  public:
    // `path` is a bundle directory (X.bundle) or the module itself. The module is checked
    // (checkLoadableModule), then loaded from the very file that was checked, through its open
    // descriptor, and its QuarnPackex must be a function in its dynamic symbol table. A module
    // that passes is native code the host trusts: code damaged beyond what is checked can
    // still crash the host.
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
    // side: `output` receives parameter 2; returns the low half of the result slot. Both throw
    // CommandFailed when the command did not complete (see there).
    int32_t run(const CommandDecl &command, HostText &input, HostText &output,
                int32_t integer = 0) const;

  private:
    void unload();

    void *handle_ = nullptr;
    int moduleFd_ = -1;
    std::string loadedName_;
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
// The next `count` text stores (PA_SetUnistring) fail as if the host were out of memory.
void refuseTextStores(int count);

// An error that the host's callback reported to the plug-in, in the block's error field.
struct ReportedError {
    int32_t operation;
    int16_t code;
};
inline constexpr int16_t kErrorNoMemory = -108;
inline constexpr int16_t kErrorBadHandle = -109;
inline constexpr int16_t kErrorTooLong = -110;
// The errors the callback reported on the calling thread since the last call (the first few of
// them), and forgets them.
std::vector<ReportedError> takeReportedErrors();

// Text conversions of the host side.
std::u16string utf16FromUtf8(std::string_view utf8);  // input must be well-formed
std::string utf8FromUtf16(std::u16string_view utf16);
// Appends the UTF-8 form of `utf16` to `out` (as utf8FromUtf16 does, without the reservation).
void appendUtf8(std::string &out, std::u16string_view utf16);

}  // namespace quarn

#endif
