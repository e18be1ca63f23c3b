#include "commands.h"

#include <array>
#include <new>

#include "text.h"

namespace korvane {
namespace {

// Binds an escaper without an option to the common signature.
template <int (*Escape)(mox_buf *, const uint8_t *, uint64_t)>
int withoutOption(mox_buf *ob, const uint8_t *src, uint64_t size, int32_t) {
    return Escape(ob, src, size);
}

int escapeHtmlWithSecureFlag(mox_buf *ob, const uint8_t *src, uint64_t size, int32_t secure) {
    return korvane_escape_html0(ob, src, size, secure);
}

const std::array<Command, kCommandCount> kCommands = {{
    {"Korvane_Escape_XML", withoutOption<korvane_escape_xml>, false},
    {"Korvane_Unescape_HTML", withoutOption<korvane_unescape_html>, false},
    {"Korvane_Escape_HTML", escapeHtmlWithSecureFlag, true},
    {"Korvane_Escape_URI", withoutOption<korvane_escape_uri>, false},
    {"Korvane_Escape_URL", withoutOption<korvane_escape_url>, false},
    {"Korvane_Escape_HREF", withoutOption<korvane_escape_href>, false},
    {"Korvane_Unescape_URI", withoutOption<korvane_unescape_uri>, false},
    {"Korvane_Unescape_URL", withoutOption<korvane_unescape_url>, false},
    {"Korvane_Escape_JS", withoutOption<korvane_escape_js>, false},
    {"Korvane_Unescape_JS", withoutOption<korvane_unescape_js>, false},
}};

// Frees the command's buffer on every way out, exceptions included.
struct BufferGuard {
    mox_buf *buf;
    ~BufferGuard() { mox_buf_free(buf); }
};

}  // namespace

const Command &commandForSelector(int32_t selector) {
    return kCommands[static_cast<std::size_t>(selector - kFirstCommandSelector)];
}

void runCommand(const Command &command, PluginBlock *block) {
    PA_Parameters parameters = block->parameters;
    long long *result = block->result;

    C_LONGINT returned;
    C_LONGINT option;
    // Everything below is the call's own and is released before it returns, exceptions
    // included: one block for the text (the input's UTF-8 form, then the output's UTF-16 form)
    // and the byte buffer's block.
    TextMemory text;

    // The input's UTF-8 form, converted straight from the host's units.
    UTF8Block utf8(text);
    C_TEXT::copyUTF8StringOfParam(parameters, 1, &utf8);
    if (command.reads_option) option.fromParamAtIndex(parameters, 3);

    // The output takes the input's block once the escaper has read the input.
    UTF16Block output(text);
    mox_buf buf;
    mox_buf_init(&buf, 0);
    int r;
    {
        BufferGuard guard{&buf};
        r = command.escaper(&buf, utf8.data(), utf8.size(), option.getIntValue());
        if (r != 0) {
            // A buffer that ran out of memory has lost its content: fail the command before
            // anything reaches the host, rather than store a text cut short.
            if (buf.bytes == mox_buf__oom) throw std::bad_alloc();
            output.setUTF8String(reinterpret_cast<const uint8_t *>(buf.bytes),
                                 checkedCount32(buf.length));
        }
    }

    output.toParamAtIndex(parameters, 2);
    returned.setIntValue(r);
    returned.setReturn(result);
}

}  // namespace korvane
