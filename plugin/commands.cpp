#include "plugin/commands.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "unicode/utf.h"
#include "values/text.h"

namespace korvane {
namespace {

// Binds an escaper to the common signature: without an option, or with parameter 3 as the
// `secure` flag of the HTML escaper.
template <korvane_escaper Escape>
int withoutOption(mox_buf *ob, const uint8_t *src, uint64_t size, int32_t) {
    return Escape(ob, src, size);
}

template <korvane_escaper Escape>
int withSecureFlag(mox_buf *ob, const uint8_t *src, uint64_t size, int32_t secure) {
    static_assert(Escape == korvane_escape_html, "only the HTML escaper takes the flag");
    return korvane_escape_html0(ob, src, size, secure);
}

// What the command procedure knows of an escaper's output (see Command). The unescapers write
// at most a byte for each byte they read (the HTML5 one six for five, "&nGt;"), the escapers as
// their longest text says.
struct OutputShape {
    PieceRun longRun = PieceRun::none;
    uint8_t shortRoom = 0;
    uint8_t growth = 1;
    bool asciiOutput = false;
};
struct EscaperOutput {
    std::string_view escaper;  // its C name after "korvane_"
    OutputShape shape;
};
constexpr EscaperOutput kOutputs[] = {
    {"escape_xml", {PieceRun::none, 0, 6, false}},
    {"unescape_html", {PieceRun::numericReference, 0, 1, false}},
    {"escape_html", {PieceRun::none, 0, 6, false}},
    {"escape_uri", {PieceRun::none, 3, 3, true}},
    {"escape_url", {PieceRun::none, 3, 3, true}},
    {"escape_href", {PieceRun::none, 3, 6, true}},
    {"escape_js", {PieceRun::none, 0, 2, false}},
    {"unescape_html5", {PieceRun::numericReference, 0, 2, false}},
};
// An unescaper without a row has the default shape; an escaper without one fails the build.
constexpr OutputShape outputOf(std::string_view escaper) {
    for (const EscaperOutput &o : kOutputs) {
        if (o.escaper == escaper) return o.shape;
    }
    if (escaper.starts_with("escape_")) throw "an escaper of the list has no output shape";
    return {};
}

constexpr Command makeCommand(std::string_view escaperName, const char *name,
                              CommandEscaper escaper, CommandPrefix prefix, bool readsOption) {
    const OutputShape o = outputOf(escaperName);
    return {name, escaper, prefix, readsOption, o.longRun, o.shortRoom, o.growth, o.asciiOutput};
}

// The rows of the list of escapers that a command runs, with their selectors.
struct ListedCommand {
    int32_t selector;
    Command command;
};
#define KORVANE_COMMAND_ESCAPER_none withoutOption
#define KORVANE_COMMAND_ESCAPER_secure withSecureFlag
#define KORVANE_ESCAPER(kind, name, selector, command, option)              \
    {selector,                                                              \
     makeCommand(#kind "_" #name, #command,                                 \
                 KORVANE_COMMAND_ESCAPER_##option<korvane_##kind##_##name>, \
                 korvane_##kind##_##name##_prefix, std::string_view(#option) != "none")},
constexpr ListedCommand kListed[] = {
#include "korvane/escapers.def"
};
#undef KORVANE_COMMAND_ESCAPER_none
#undef KORVANE_COMMAND_ESCAPER_secure

// Row n - 1 runs selector n; every selector of the interface's range has its row.
constexpr std::array<Command, kCommandCount> kCommands = [] {
    std::array<Command, kCommandCount> table{};
    int32_t count = 0;
    for (const ListedCommand &listed : kListed) {
        if (listed.selector == 0) continue;
        if (listed.selector < kFirstCommandSelector ||
            listed.selector >= kFirstCommandSelector + kCommandCount ||
            table[static_cast<std::size_t>(listed.selector - kFirstCommandSelector)].name !=
                nullptr) {
            throw "a command's selector lies outside the range or repeats";
        }
        table[static_cast<std::size_t>(listed.selector - kFirstCommandSelector)] = listed.command;
        ++count;
    }
    if (count != kCommandCount) throw "a selector of the range has no command";
    return table;
}();

// Frees a byte buffer on every way out, exceptions included.
struct BufferGuard {
    mox_buf *buf;
    ~BufferGuard() { mox_buf_free(buf); }
};

// A byte buffer that a call owns, freed on every way out.
struct OwnedBuffer {
    mox_buf buf;
    OwnedBuffer() { mox_buf_init(&buf, 0); }
    ~OwnedBuffer() { mox_buf_free(&buf); }
    OwnedBuffer(const OwnedBuffer &) = delete;
    OwnedBuffer &operator=(const OwnedBuffer &) = delete;
};

struct FreeBlock {
    void operator()(void *block) const { std::free(block); }
};

// A buffer that ran out of memory has lost its content: fail the command before anything reaches
// the host, rather than store a text cut short.
void failIfOutOfMemory(const mox_buf &buf) {
    if (buf.bytes == mox_buf__oom) throw std::bad_alloc();
}

bool isHighSurrogate(PA_Unichar unit) {
    return (unit & 0xFC00) == 0xD800;
}

// ---- short texts: one call, on the stack --------------------------------------------------

// A text of up to this many units is converted on the stack (three bytes a unit at most) and
// escaped in one call; an output of up to kShortOutput bytes is converted back on the stack too.
// The byte buffer is then the only block the call asks for, and none when nothing changes.
constexpr std::size_t kShortUnits = 512;
constexpr std::size_t kShortOutput = 1024;

void runShort(const Command &command, const HostUnits &input, int32_t option,
              PA_Parameters parameters, int *result) {
    char utf8[3 * kShortUnits + 1];
    const std::size_t size = utf8FromUtf16(input.units, input.count, utf8);
    mox_buf buf;
    // Room for the output at once where an escaper's output is often longer than the room it
    // reserves: its buffer would otherwise grow again and again in a short call.
    mox_buf_init(&buf, size != 0 && command.shortRoom != 0 ? command.shortRoom * size + 1 : 0);
    BufferGuard guard{&buf};
    const int r = command.escaper(&buf, reinterpret_cast<const uint8_t *>(utf8), size, option);
    if (r == 0) {
        storeTextInParam(parameters, 2, u"", 0);
    } else if (buf.length <= kShortOutput) {
        failIfOutOfMemory(buf);
        PA_Unichar units[kShortOutput + 1];
        std::size_t consumed = 0;
        const std::size_t length = utf16FromUtf8(buf.bytes, buf.length, units, &consumed);
        units[length] = 0;
        storeTextInParam(parameters, 2, units, length);
    } else {
        failIfOutOfMemory(buf);
        OutputText output;
        bool ended = false;
        output.appendUTF8(reinterpret_cast<const uint8_t *>(buf.bytes), buf.length, true, &ended);
        output.toParamAtIndex(parameters, 2);
    }
    *result = r;
}

// ---- long texts: in pieces ----------------------------------------------------------------

// A piece: this many of the host's units, converted in one step into a block with room for
// three bytes each after what the split rule carried. A few pages, so that the piece, its output
// and the conversions stay in the processor's caches while the output text is the only block
// that grows with the input, and few enough pieces that what each escaper call and conversion
// costs beside its bytes stays small. A piece is escaped in one part, into a byte buffer taken at
// the most that part's output can reach and never grown, below the allocator's 128 KiB mapping
// threshold: an escaper that keeps what is not ASCII writes at most max(growth, 3) bytes a unit
// (six at most), a percent-encoder nine (three a byte), so its pieces are half as long.
constexpr std::size_t kPieceUnits = std::size_t{16} << 10;
constexpr std::size_t kPercentPieceUnits = std::size_t{8} << 10;
// What the escaper's split rule may hold back before the next piece, at most. Only a numeric
// reference's digits come near it; they are then read in the host's units (see runPastCarry).
constexpr std::size_t kLongestCarry = 4096;
constexpr std::size_t kPieceBlock = kLongestCarry + 3 * kPieceUnits;
// The most bytes a percent-encoder writes for one unit: three for each of a character's bytes.
constexpr std::size_t kPercentUnitGrowth = 9;
// The foresight of the output text's size from its first changed part is taken to miss by up to
// this part of it, and by this many units at most (beyond them a long text's block grows once).
constexpr std::size_t kForesightError = 32;
constexpr std::size_t kMostForesightMargin = std::size_t{8} << 10;
// Beyond this many significant digits a numeric reference's value is past the last code point
// whatever they are (ten million is; so is 0x10000000).
constexpr std::size_t kMostSignificantDigits = 8;

// UTF-16 units counted in UTF-8 bytes cut at a character boundary: one for every byte that is
// not a continuation byte, two for a four-byte sequence.
std::size_t unitsOfUtf8(const uint8_t *bytes, std::size_t count) {
    std::size_t units = 0;
    std::size_t i = 0;
    // Eight bytes at a time: the high bit of each byte in `continuation` is that of a byte
    // 10xxxxxx, in `four` that of a byte 1111xxxx.
    constexpr uint64_t kHigh = 0x8080808080808080u;
    constexpr uint64_t kLow = kHigh >> 7;
    constexpr uint64_t kEvenBytes = 0x00FF00FF00FF00FFu;
    while (count - i >= 8) {
        // Each word adds at most 2 to each byte of `sums`: 127 words fit in its bytes, which
        // are then added up once, in four 16-bit lanes.
        const std::size_t words = std::min<std::size_t>((count - i) / 8, 127);
        uint64_t sums = 0;
        for (std::size_t k = 0; k < words; ++k, i += 8) {
            uint64_t w;
            std::memcpy(&w, bytes + i, 8);
            const uint64_t continuation = (w & ~(w << 1) & kHigh) >> 7;
            const uint64_t four = (w & (w << 1) & (w << 2) & (w << 3) & kHigh) >> 7;
            sums += four + (~continuation & kLow);
        }
        const uint64_t lanes = (sums & kEvenBytes) + ((sums >> 8) & kEvenBytes);
        units += static_cast<std::size_t>((lanes * 0x0001000100010001u) >> 48);
    }
    for (; i < count; ++i) {
        units += (bytes[i] & 0xC0) != 0x80;
        units += bytes[i] >= 0xF0;
    }
    return units;
}

// The first zero unit among units [from, to), or `to`: four units at a time.
std::size_t firstZeroUnit(const PA_Unichar *units, std::size_t from, std::size_t to) {
    constexpr uint64_t kLow = 0x0001000100010001u;
    constexpr uint64_t kHigh = 0x8000800080008000u;
    std::size_t i = from;
    for (; to - i >= 4; i += 4) {
        uint64_t w;
        std::memcpy(&w, units + i, 8);
        if (((w - kLow) & ~w & kHigh) != 0) break;
    }
    while (i < to && units[i] != 0)
        ++i;
    return i;
}

bool isDigitOf(PA_Unichar unit, bool hex) {
    if (unit >= '0' && unit <= '9') return true;
    return hex && ((unit >= 'a' && unit <= 'f') || (unit >= 'A' && unit <= 'F'));
}

// One command over a long text. The text is converted into the piece block, and each piece is
// escaped up to what the escaper's split rule lets go (the rest is carried in front of the next
// piece), so that the parts' outputs joined are the output of one call over the whole UTF-8
// form. The result is the whole text's: the escapers give 0 exactly when no byte of a non-empty
// input needs their work, so it is 1 when any part gives 1.
//
// While no part has changed, nothing is written: the output would be the input's own units.
// At the first change the units before it are copied from the input, and from there on each
// part's output is converted into the output text, a UTF-8 sequence cut by a part's end being
// carried in front of the next part's output. A zero byte in the output ends the text; the
// parts after it are escaped for the result only, until that is 1.
class PieceCommand {
  public:
    PieceCommand(const Command &command, const HostUnits &input, int32_t option)
        : command_(command),
          in_(input),
          option_(option),
          blockOwner_(static_cast<uint8_t *>(std::malloc(kPieceBlock))),
          block_(blockOwner_.get()) {
        if (block_ == nullptr) throw std::bad_alloc();
        // The output text's block, sized for the input's units before any of them is read: the
        // longest an unescaper's output can be (its bytes are never more than the input's, and
        // what it copies decodes as it was) and the shortest an escaper's (which writes at least
        // a unit for every unit). So a host's count that promises far more units than there are
        // fails as an allocation rather than a read past them; pages not written cost nothing.
        output_.reserve(in_.count, in_.count);
    }
    PieceCommand(const PieceCommand &) = delete;
    PieceCommand &operator=(const PieceCommand &) = delete;

    void run(PA_Parameters parameters, int *result) {
        while (!done()) {
            const bool last = fill();
            const std::size_t cut =
                last ? filled_ : static_cast<std::size_t>(command_.prefix(block_, filled_));
            const std::size_t rest = filled_ - cut;
            const std::size_t restUnits = last ? 0 : unitsOfUtf8(block_ + cut, rest);
            if (cut > 0) escapePart(block_, cut, blockUnit_, next_ - restUnits, false);
            if (last) break;
            std::memmove(block_, block_ + cut, rest);
            filled_ = rest;
            blockUnit_ = next_ - restUnits;
            if (filled_ > kLongestCarry) runPastCarry();
        }
        finish(parameters, result);
    }

  private:
    // Nothing after this can change the output or the result.
    bool done() const { return ended_ && result_ != 0; }

    // Converts the next piece after what the block holds; returns whether the input has been
    // converted to its end. A piece never ends between the two units of a surrogate pair.
    bool fill() {
        if (next_ == in_.count) return true;
        std::size_t n =
            std::min(in_.count - next_, command_.asciiOutput ? kPercentPieceUnits : kPieceUnits);
        if (next_ + n < in_.count && isHighSurrogate(in_.units[next_ + n - 1])) --n;
        filled_ += utf8FromUtf16(in_.units + next_, n, reinterpret_cast<char *>(block_) + filled_);
        next_ += n;
        return next_ == in_.count;
    }

    // Escapes one part: `size` bytes that the units [startUnit, endUnit) of the input convert
    // to, or, when `standIn`, bytes that give the same output (and are not the input's own).
    void escapePart(const uint8_t *bytes, std::size_t size, std::size_t startUnit,
                    std::size_t endUnit, bool standIn) {
        // The buffer is taken at the size that the part's output can reach at most, and kept
        // for the parts after it.
        const std::size_t unitGrowth =
            command_.asciiOutput ? kPercentUnitGrowth : std::max<std::size_t>(command_.growth, 3);
        const std::size_t room =
            std::min(command_.growth * size, unitGrowth * (endUnit - startUnit)) + carriedLength_ +
            1;
        if (room > part_.capacity) {
            mox_buf_free(&part_);
            mox_buf_init(&part_, room);
        }
        // The output carried from the part before, a cut UTF-8 sequence, goes first.
        mox_buf_set(&part_, carriedOutput_.data(), carriedLength_);
        failIfOutOfMemory(part_);
        const int r = command_.escaper(&part_, bytes, size, option_);
        if (r != 0) result_ = r;
        if (ended_) return;
        if (!written_ && (r == 0 || (!standIn && part_.length == size &&
                                     std::memcmp(part_.bytes, bytes, size) == 0))) {
            // Still the input's own units. A zero unit among them ends the text; it is looked
            // for now where the result is 1 already, and otherwise only if the units are
            // written in the end.
            if (result_ == 0) {
                uncheckedParts_ = true;
            } else if (const void *zero = std::memchr(bytes, 0, size); zero != nullptr) {
                const auto at =
                    static_cast<std::size_t>(static_cast<const uint8_t *>(zero) - bytes);
                unchangedUntil_ = startUnit + unitsOfUtf8(bytes, at);
                ended_ = true;
                return;
            }
            unchangedUntil_ = endUnit;
            return;
        }
        if (r == 0) mox_buf_put(&part_, bytes, size);  // the part as it is
        failIfOutOfMemory(part_);
        const uint8_t *out = reinterpret_cast<const uint8_t *>(part_.bytes);
        const std::size_t outSize = static_cast<std::size_t>(part_.length);
        const std::size_t before = written_ ? output_.length() : startUnit;
        if (!written_ || before + outSize + 1 > output_.capacity()) {
            // At the first change, and whenever the block is short: room for what the output
            // text is foreseen to become, grown while the block holds little.
            const std::size_t projected =
                project(before + foreseenUnits(outSize, size, endUnit - startUnit), endUnit);
            const std::size_t wanted = std::max(before + outSize, projected);
            // At the first change the block holds nothing and is replaced without a copy: it is
            // replaced unless it has room for the foreseen size and a margin for the foresight's
            // error, since growing it later copies what it holds.
            const std::size_t margin =
                written_ ? 0 : std::min(projected / kForesightError, kMostForesightMargin);
            if (wanted + margin + 1 > output_.capacity())
                output_.reserve(wanted + margin - output_.length(), projected);
        }
        if (!written_) {
            // The first change: the units before it as they are, then this part's output,
            // unless a zero unit before it has ended the text.
            written_ = true;
            if (appendUnitsToZero(0, startUnit)) return;
        }
        const bool last = endUnit == in_.count;
        const std::size_t used = output_.appendUTF8(out, outSize, last, &ended_);
        carriedLength_ = ended_ ? 0 : outSize - used;
        std::memcpy(carriedOutput_.data(), out + used, carriedLength_);
    }

    // The units of a part's output, foreseen from its sizes without reading it: a percent-encoder
    // writes a unit a byte; the other escapers change ASCII bytes into ASCII bytes and keep the
    // rest, so that the bytes they add or take away are units.
    std::size_t foreseenUnits(std::size_t outSize, std::size_t size, std::size_t units) const {
        if (command_.asciiOutput) return outSize;
        return std::max(outSize + units, size) - size;
    }

    // The output text's foreseen size: its units so far, scaled from the input units they came
    // from to the whole input.
    std::size_t project(std::size_t outputUnits, std::size_t inputUnits) const {
        if (inputUnits == 0) return outputUnits;
        const double scale = static_cast<double>(in_.count) / static_cast<double>(inputUnits);
        return static_cast<std::size_t>(static_cast<double>(outputUnits) * scale);
    }

    // The split rule held back more than the block may carry. Of the escapers' rules only a
    // numeric character reference does that, with its digits (any number of them may come); a
    // row of cut UTF-8 sequences cannot, since the block always ends after a whole character.
    void runPastCarry() {
        const bool numeric =
            command_.longRun == PieceRun::numericReference && block_[0] == '&' && block_[1] == '#';
        if (!numeric) throw std::logic_error("a split rule held back more than a reference");
        const bool hex = block_[2] == 'x' || block_[2] == 'X';
        const std::size_t digitsFrom = blockUnit_ + (hex ? 3 : 2);
        // The digits go on in the host's units: they are ASCII, a unit each.
        std::size_t end = next_;
        while (end < in_.count && isDigitOf(in_.units[end], hex))
            ++end;
        filled_ = 0;
        if (end < in_.count && in_.units[end] == ';') {
            // A reference: its value is that of its digits without their leading zeros, and
            // past the last code point once they are many. A short reference of that value
            // gives what the long one gives.
            std::array<uint8_t, 4 + kMostSignificantDigits + 1> shortForm{'&', '#'};
            std::size_t n = 2;
            if (hex) shortForm[n++] = block_[2];
            std::size_t d = digitsFrom;
            while (d < end && in_.units[d] == '0')
                ++d;
            if (d == end) shortForm[n++] = '0';
            for (; d < end && n < 3 + hex + kMostSignificantDigits; ++d)
                shortForm[n++] = static_cast<uint8_t>(in_.units[d]);
            shortForm[n++] = ';';
            escapePart(shortForm.data(), n, blockUnit_, end + 1, true);
            next_ = end + 1;
        } else {
            // Not a reference: the "&", the "#" and the digits stand as they are, and the byte
            // after them is read afresh.
            result_ = 1;
            passThrough(blockUnit_, end);
            next_ = end;
        }
        blockUnit_ = next_;
    }

    // Input units that stand in the output as they are (ASCII, no zero unit among them).
    void passThrough(std::size_t from, std::size_t to) {
        if (ended_) return;
        if (!written_) {
            unchangedUntil_ = to;
            return;
        }
        if (carriedLength_ > 0) {
            // A cut sequence before a byte that does not continue it.
            output_.appendUTF8(carriedOutput_.data(), carriedLength_, true, &ended_);
            carriedLength_ = 0;
        }
        if (output_.length() + (to - from) + 1 > output_.capacity()) {
            output_.reserve(to - from, project(output_.length() + (to - from), to));
        }
        output_.appendUnits(in_.units + from, to - from);
    }

    // Appends the input's units [from, to) up to a zero unit among them, where one may be
    // there still unseen; returns whether one has ended the text.
    bool appendUnitsToZero(std::size_t from, std::size_t to) {
        const std::size_t upTo = uncheckedParts_ ? firstZeroUnit(in_.units, from, to) : to;
        output_.reserve(upTo - from, upTo - from);
        output_.appendUnits(in_.units + from, upTo - from);
        ended_ = upTo < to;
        return ended_;
    }

    void finish(PA_Parameters parameters, int *result) {
        if (result_ == 0) {
            storeTextInParam(parameters, 2, u"", 0);
        } else if (!written_) {
            // Nothing changed, yet the result is 1: the input's units, up to a zero unit.
            appendUnitsToZero(0, unchangedUntil_);
            output_.toParamAtIndex(parameters, 2);
        } else {
            if (carriedLength_ > 0 && !ended_) {
                output_.appendUTF8(carriedOutput_.data(), carriedLength_, true, &ended_);
            }
            output_.toParamAtIndex(parameters, 2);
        }
        *result = result_;
    }

    const Command &command_;
    const HostUnits in_;
    const int32_t option_;
    std::unique_ptr<uint8_t, FreeBlock> blockOwner_;
    uint8_t *const block_;
    OwnedBuffer partOwner_;
    mox_buf &part_ = partOwner_.buf;
    OutputText output_;
    std::size_t filled_ = 0;     // bytes in the block
    std::size_t blockUnit_ = 0;  // the input unit the block's first byte comes from
    std::size_t next_ = 0;       // the first input unit not yet converted
    int result_ = 0;
    bool written_ = false;            // the output text holds the output so far
    std::size_t unchangedUntil_ = 0;  // while not written: the output is the units before this
    bool ended_ = false;              // a zero unit has ended the output text
    bool uncheckedParts_ = false;     // unchanged units not yet looked at for a zero unit
    std::array<uint8_t, 4> carriedOutput_{};
    std::size_t carriedLength_ = 0;
};

}  // namespace

const Command &commandForSelector(int32_t selector) {
    return kCommands[static_cast<std::size_t>(selector - kFirstCommandSelector)];
}

void runCommand(const Command &command, PluginBlock *block) {
    PA_Parameters parameters = block->parameters;

    // Everything below is the call's own and is released before it returns, exceptions
    // included; nothing reaches the host before the output is whole.
    const HostUnits input = hostUnitsOfParam(parameters, 1);
    C_LONGINT option;
    if (command.reads_option) option.fromParamAtIndex(parameters, 3);

    int r = 0;
    if (input.count <= kShortUnits) {
        runShort(command, input, option.getIntValue(), parameters, &r);
    } else {
        PieceCommand(command, input, option.getIntValue()).run(parameters, &r);
    }

    C_LONGINT returned;
    returned.setIntValue(r);
    returned.setReturn(block->result);
}

}  // namespace korvane
