/*
 * Errors leave here as a thrown Failure, which main catches, passes through the one-line escaping
 * and turns into the exit status. Output takes one path: UTF-16 text is converted slice by slice
 * into a reused buffer, then handed to the same byte writer that callers use directly, so one
 * running count covers both. That count gives the offset in the lone surrogate note. Stdio may
 * buffer the bytes, so callers must flush last to learn of a late write error.
 */
#include "host/cli.h"

#include <sysexits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/quarnhost.h"
#include "unicode/utf.h"

namespace quarn::cli {

// Throwing, rather than exiting, lets callers such as readFile close their descriptor on the way
// up.
void fail(int status, std::string message) {
    throw Failure{status, std::move(message)};
}

std::string errorText(int error) {
    return std::strerror(error);
}

std::string shownOnOneLine(std::string_view message) {
    std::string shown;
    shown.reserve(message.size());
    const auto hex = [&](const char *form, unsigned value) {
        char text[8];
        std::snprintf(text, sizeof text, form, value);
        shown += text;
    };
    for (std::size_t i = 0; i < message.size();) {
        const auto byte = static_cast<unsigned char>(message[i]);
        if (byte >= 0x80) {
            // Only zero or nonzero matters: the window of up to four bytes may also take in part
            // of the next character.
            const std::size_t good = korvane::wellFormedUtf8Length(
                message.data() + i, std::min<std::size_t>(4, message.size() - i));
            const bool c1 = byte == 0xC2 && i + 1 < message.size() &&
                            static_cast<unsigned char>(message[i + 1]) <= 0x9F;
            if (good == 0 || c1) {  // ill-formed here, or a C1 control (U+0080-U+009F)
                if (c1 && good != 0) {
                    hex("\\u%04X", static_cast<unsigned char>(message[i + 1]));
                    i += 2;
                } else {
                    hex("\\x%02X", byte);
                    ++i;
                }
                continue;
            }
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            shown.append(message.substr(i, length));
            i += length;
            continue;
        }
        if (byte == '\n') {
            shown += "\\n";
        } else if (byte == '\t') {
            shown += "\\t";
        } else if (byte == '\r') {
            shown += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            hex("\\u%04X", byte);
        } else {
            shown += static_cast<char>(byte);
        }
        ++i;
    }
    return shown;
}

namespace {

bool isHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}

// The byte offset in `bytes` of the first three-byte form of a surrogate (ED A0..BF ..), which
// a lone surrogate unit becomes; well-formed UTF-8 never holds one.
std::size_t surrogateForm(std::string_view bytes) {
    for (std::size_t i = bytes.find('\xED'); i != std::string_view::npos;
         i = bytes.find('\xED', i + 1)) {
        // ED 9F BF is U+D7FF, an ordinary character, so the second byte decides.
        if (i + 1 < bytes.size() && static_cast<unsigned char>(bytes[i + 1]) >= 0xA0) return i;
    }
    return std::string_view::npos;
}

}  // namespace

void OutputWriter::bytes(std::string_view bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out_) != bytes.size()) {
        fail(EX_IOERR, "cannot write the output: " + errorText(errno));
    }
    written_ += bytes.size();
}

// A slice at a time (a surrogate pair is never split), so that a large output is not copied
// whole.
void OutputWriter::text(std::u16string_view units) {
    constexpr std::size_t kSliceUnits = std::size_t{1} << 16;
    for (std::size_t i = 0; i < units.size();) {
        std::size_t n = std::min(kSliceUnits, units.size() - i);
        // Taking one more unit keeps the pair whole; split, each half would be converted as a lone
        // surrogate.
        if (i + n < units.size() && isHighSurrogate(units[i + n - 1])) ++n;
        slice_.clear();
        quarn::appendUtf8(slice_, units.substr(i, n));
        if (!warned_) {
            const std::size_t at = surrogateForm(slice_);
            if (at != std::string::npos) {
                warned_ = true;
                // ED A0 80 gives D000 + 0800 + 0 = U+D800.
                const unsigned unit = (static_cast<unsigned>(slice_[at] & 0x0F) << 12) |
                                      (static_cast<unsigned>(slice_[at + 1] & 0x3F) << 6) |
                                      static_cast<unsigned>(slice_[at + 2] & 0x3F);
                std::fprintf(stderr,
                             "quarnhost: note: the output holds a lone surrogate (U+%04X) at byte "
                             "offset %llu, written in its three-byte form, which is not UTF-8\n",
                             unit, static_cast<unsigned long long>(written_ + at));
            }
        }
        bytes(slice_);
        i += n;
    }
}

void OutputWriter::flush() {
    if (std::fflush(out_) != 0) fail(EX_IOERR, "cannot write the output: " + errorText(errno));
}

}  // namespace quarn::cli
