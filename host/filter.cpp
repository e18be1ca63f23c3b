#include "host/filter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sysexits.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string_view>

#include "host/cli.h"
#include "korvane/escaping.h"
#include "unicode/utf.h"

namespace quarn::cli {
namespace {

using PrefixRule = uint64_t (*)(const uint8_t *src, uint64_t size);

// How much of a piece each command's escaper can take on its own: the library's split rule of
// the escaper the command runs. Only these commands are filtered, by name; the plug-in bundle
// exports no split rule, so the host takes them from the library itself, and uses nothing else
// of it: every piece is escaped by the command, through QuarnPackex.
struct SplitRule {
    std::string_view command;
    PrefixRule prefix;
};
constexpr std::array<SplitRule, 10> kSplitRules{{
    {"Korvane_Escape_XML", korvane_escape_xml_prefix},
    {"Korvane_Unescape_HTML", korvane_unescape_html_prefix},
    {"Korvane_Escape_HTML", korvane_escape_html_prefix},
    {"Korvane_Escape_URI", korvane_escape_uri_prefix},
    {"Korvane_Escape_URL", korvane_escape_url_prefix},
    {"Korvane_Escape_HREF", korvane_escape_href_prefix},
    {"Korvane_Unescape_URI", korvane_unescape_uri_prefix},
    {"Korvane_Unescape_URL", korvane_unescape_url_prefix},
    {"Korvane_Escape_JS", korvane_escape_js_prefix},
    {"Korvane_Unescape_JS", korvane_unescape_js_prefix},
}};

PrefixRule splitRuleOf(std::string_view command) {
    for (const SplitRule &rule : kSplitRules) {
        if (rule.command == command) return rule.prefix;
    }
    return nullptr;
}

constexpr std::size_t kReadBytes = std::size_t{1} << 18;

// A piece may begin at a byte that starts a character of its own in the output too: ASCII but
// "%" (a percent-decoded byte may continue a sequence decoded before it), or a lead byte. A
// multi-byte character then never spans two pieces, in the input or in the output.
bool startsPiece(unsigned char byte) {
    return byte < 0x80 ? byte != '%' : byte >= 0xC0;
}

// Letters every command copies as they are, whatever comes before them: the first is no hex
// digit (it would finish a "%4"), no "n" (a backslash before it would be a line feed).
constexpr std::string_view kFirstSentinelLetter = "q";
constexpr std::string_view kSentinelLetters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Appended to every piece. The command's output then ends with it exactly when the output
// holds all of the piece: a text ends at its first NUL, and a NUL the command decodes cuts off
// what follows, sentinel included. Drawn at random for each run, so that no input can be made
// to decode to it just before a NUL (19 random letters: one chance in 52^19 by accident).
std::u16string makeSentinel() {
    std::mt19937_64 random;
    try {
        std::random_device device;
        random.seed((uint64_t{device()} << 32) ^ device());
    } catch (const std::exception &) {  // no source of entropy: the clock and the process
        random.seed(
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            static_cast<uint64_t>(getpid()));
    }
    std::u16string sentinel(kFirstSentinelLetter.begin(), kFirstSentinelLetter.end());
    std::uniform_int_distribution<std::size_t> pick(0, kSentinelLetters.size() - 1);
    while (sentinel.size() < 20) {
        sentinel += static_cast<char16_t>(kSentinelLetters[pick(random)]);
    }
    return sentinel;
}

constexpr const char *kInputHint = "give readable files, or pipe the text in";

// The length of a final UTF-8 sequence that the next bytes may still complete (0 if none).
std::size_t openSequenceAtEnd(std::string_view bytes) {
    for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - k]);
        if ((byte & 0xC0) == 0x80) continue;
        const std::size_t need = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return need > k ? k : 0;
    }
    return 0;
}

class Filter {
  public:
    Filter(const Plugin &plugin, const CommandDecl &command, int32_t integer,
           const FilterOptions &options, std::FILE *out)
        : plugin_(plugin),
          command_(command),
          integer_(integer),
          prefix_(splitRuleOf(command.name)),
          records_(options.records),
          pieceBytes_(std::max<std::size_t>(options.pieceBytes, 1)),
          out_(out),
          sentinel_(makeSentinel()) {}

    void read(int fd, const std::string &label);
    void finish();

  private:
    void checkNew(const std::string &label, bool atEnd);
    void takeTexts();
    void takePiece();
    std::size_t cutAtOrBelow(std::size_t from) const;
    void escape(std::string_view piece);
    void endText();

    const Plugin &plugin_;
    const CommandDecl &command_;
    int32_t integer_;
    PrefixRule prefix_;
    Records records_;
    std::size_t pieceBytes_;
    OutputWriter out_;
    std::u16string sentinel_;

    std::string pending_;         // input not yet escaped, from the start of a piece
    std::size_t checked_ = 0;     // bytes of pending_ found well-formed (NUL-free but with -z)
    std::size_t noCutBelow_ = 0;  // no piece can end before this offset of pending_
    uint64_t fileOffset_ = 0;     // offset in the current file of pending_[checked_]
    bool dropping_ = false;       // the current text met a decoded NUL: the rest is not output
    bool toldNul_ = false;
};

void Filter::read(int fd, const std::string &label) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        fail(EX_NOINPUT, "cannot read " + label + ": it is a directory; " + kInputHint);
    }
    fileOffset_ = 0;
    for (;;) {
        const std::size_t at = pending_.size();
        pending_.resize(at + kReadBytes);
        const ssize_t n = ::read(fd, pending_.data() + at, kReadBytes);
        pending_.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(EX_NOINPUT, "cannot read " + label + ": " + errorText(errno) + "; " + kInputHint);
        }
        checkNew(label, n == 0);
        takeTexts();
        if (n == 0) return;
    }
}

// Checks the bytes read since the last check, up to a sequence the next bytes may complete
// (all of them at the end of a file): each file is UTF-8 on its own, and holds no NUL but as a
// record separator.
void Filter::checkNew(const std::string &label, bool atEnd) {
    const std::string_view fresh = std::string_view(pending_).substr(checked_);
    const std::size_t upTo = atEnd ? fresh.size() : fresh.size() - openSequenceAtEnd(fresh);
    const std::size_t good = korvane::wellFormedUtf8Length(fresh.data(), upTo);
    if (records_ != Records::Nul) {
        const std::size_t nul = fresh.substr(0, good).find('\0');
        if (nul != std::string_view::npos) {
            fail(EX_DATAERR, label + " holds a NUL byte at byte offset " +
                                 std::to_string(fileOffset_ + nul) +
                                 "; a text cannot hold one: remove it (tr -d '\\000'), or give "
                                 "-z for NUL-separated records");
        }
    }
    if (good != upTo) {
        fail(EX_DATAERR, label + " is not UTF-8: no well-formed sequence starts at byte offset " +
                             std::to_string(fileOffset_ + good) +
                             "; convert it to UTF-8 first, e.g. with iconv -f ISO-8859-1 -t UTF-8");
    }
    checked_ += upTo;
    fileOffset_ += upTo;
}

// Escapes every whole text the checked bytes hold, then pieces of a text that goes on.
void Filter::takeTexts() {
    if (records_ != Records::Whole) {
        const char separator = records_ == Records::Lines ? '\n' : '\0';
        const std::string_view checked = std::string_view(pending_).substr(0, checked_);
        std::size_t begin = 0;
        for (std::size_t end; (end = checked.find(separator, begin)) != std::string_view::npos;
             begin = end + 1) {
            escape(checked.substr(begin, end - begin));
            endText();
            out_.bytes(std::string_view(&separator, 1));
        }
        if (begin > 0) {
            pending_.erase(0, begin);
            checked_ -= begin;
            noCutBelow_ = 0;
        }
    }
    while (checked_ > pieceBytes_) {
        const std::size_t before = pending_.size();
        takePiece();
        if (pending_.size() == before) break;  // no cut yet: read on
    }
}

// The largest cut above noCutBelow_ and at most `from`, or 0: where the split rule lets the
// piece before it be escaped alone, and the next piece can start.
std::size_t Filter::cutAtOrBelow(std::size_t from) const {
    const auto *bytes = reinterpret_cast<const uint8_t *>(pending_.data());
    std::size_t cut = from;
    for (;;) {
        cut = static_cast<std::size_t>(prefix_(bytes, cut));
        while (cut > noCutBelow_ && !startsPiece(bytes[cut])) {
            --cut;
        }
        if (cut <= noCutBelow_) return 0;
        if (prefix_(bytes, cut) == cut) return cut;
    }
}

// Escapes a piece at the front of pending_ of about pieceBytes_, or longer where that has no
// cut, if one can be cut at all. A cut needs the byte after it, the next piece's first. Each
// search that finds none shows that there is none up to where it began, whatever follows, so
// it is not searched again.
void Filter::takePiece() {
    const std::size_t last = checked_ - 1;
    for (std::size_t from = std::min(last, pieceBytes_);; from = std::min(last, from * 2)) {
        const std::size_t cut = cutAtOrBelow(from);
        if (cut != 0) {
            escape(std::string_view(pending_).substr(0, cut));
            pending_.erase(0, cut);
            checked_ -= cut;
            noCutBelow_ = 0;
            return;
        }
        noCutBelow_ = std::max(noCutBelow_, from);
        if (from == last) return;  // no cut yet: read on
    }
}

// Runs the command on one piece and writes the text to use: the command's output when its
// result is 1, the piece itself when it is 0 (then the output is the piece: a result of 0
// means that nothing needed a change), so that the pieces give the whole text's output.
void Filter::escape(std::string_view piece) {
    if (dropping_ || piece.empty()) return;  // an empty text's output is empty
    std::u16string units = quarn::utf16FromUtf8(piece);
    units += sentinel_;
    HostText input;
    HostText output;
    int32_t result;
    try {
        input.adopt(std::move(units));
    } catch (const HostError &e) {
        fail(EX_DATAERR, "a part of the input that cannot be cut into pieces is too long: " +
                             std::string(e.what()));
    }
    try {
        result = plugin_.run(command_, input, output, integer_);
    } catch (const CommandFailed &e) {
        const bool memory = e.cause() == CommandFailed::Cause::HostOutOfMemory;
        fail(memory ? EX_OSERR : EX_SOFTWARE, e.what());
    }
    if (result == 0) {
        out_.bytes(piece);
        return;
    }
    const std::u16string_view text = output.view();
    const bool whole =
        text.size() >= sentinel_.size() && text.substr(text.size() - sentinel_.size()) == sentinel_;
    if (whole) {
        out_.text(text.substr(0, text.size() - sentinel_.size()));
        return;
    }
    out_.text(text);
    dropping_ = true;
    if (!toldNul_) {
        toldNul_ = true;
        std::fprintf(stderr,
                     "quarnhost: note: %s decoded a NUL at byte offset %llu of the output; a text "
                     "ends at its first NUL, so the rest of %s is dropped\n",
                     command_.name.c_str(), static_cast<unsigned long long>(out_.written()),
                     records_ == Records::Whole ? "the text" : "that record");
    }
}

void Filter::endText() {
    dropping_ = false;
}

// The input has ended: what is left is the last text (or the end of the one text), escaped
// as it is.
void Filter::finish() {
    if (records_ == Records::Whole || !pending_.empty()) {
        escape(pending_);
        endText();
    }
    pending_.clear();
    checked_ = 0;
    out_.flush();
}

}  // namespace

bool canFilter(const std::string &command) {
    return splitRuleOf(command) != nullptr;
}

int runFilter(const Plugin &plugin, const CommandDecl &command, int32_t integer,
              const FilterOptions &options) {
    std::FILE *out = stdout;
    if (options.output) {
        out = std::fopen(options.output->c_str(), "wb");
        if (out == nullptr) {
            fail(EX_CANTCREAT, "cannot write " + *options.output + ": " + errorText(errno) +
                                   "; give -o a file in a folder you can write to");
        }
    }
    // Whole blocks to a file or a pipe; to a terminal each line as it is done, as one types.
    static char buffer[1 << 16];
    std::setvbuf(out, buffer, isatty(fileno(out)) ? _IOLBF : _IOFBF, sizeof buffer);
    Filter filter(plugin, command, integer, options, out);
    std::vector<std::string> files = options.files;
    if (files.empty()) files.push_back("-");
    for (const std::string &file : files) {
        if (file == "-") {
            filter.read(STDIN_FILENO, "standard input");
            continue;
        }
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            fail(EX_NOINPUT, "cannot read " + file + ": " + errorText(errno) + "; " + kInputHint);
        try {
            filter.read(fd, file);
        } catch (...) {
            close(fd);
            throw;
        }
        close(fd);
    }
    filter.finish();
    if (out != stdout && std::fclose(out) != 0) {
        fail(EX_IOERR, "cannot write " + *options.output + ": " + errorText(errno));
    }
    return 0;
}

}  // namespace quarn::cli
