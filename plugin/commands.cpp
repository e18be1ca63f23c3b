#include "commands.h"

#include <array>
#include <new>

#include "scratch.h"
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

// The command's byte buffer, starting from the block kept from the thread's earlier commands
// (empty, its whole capacity free), and giving its block back to be kept on every way out,
// exceptions included. The escaper cannot tell the difference: its one reservation asks for
// what the kept block already has, or grows it; it appends from offset 0 as into a fresh
// buffer, and its output is the same bytes.
class KeptBuffer {
  public:
    explicit KeptBuffer(ReusableBlock &kept) : kept_(kept) {
        mox_buf_init(&buf_, 0);
        const std::size_t capacity = kept.capacity();
        if (char *block = kept.take()) {
            block[0] = 0;
            mox_buf_attach(&buf_, block, capacity);
        }
    }
    ~KeptBuffer() {
        const std::size_t capacity = buf_.capacity;
        // Null for a buffer that owns no block, the out-of-memory state included.
        kept_.adopt(mox_buf_detach(&buf_), capacity);
        mox_buf_free(&buf_);
    }
    KeptBuffer(const KeptBuffer &) = delete;
    KeptBuffer &operator=(const KeptBuffer &) = delete;

    mox_buf *get() { return &buf_; }

  private:
    ReusableBlock &kept_;
    mox_buf buf_;
};

}  // namespace

const Command &commandForSelector(int32_t selector) {
    return kCommands[static_cast<std::size_t>(selector - kFirstCommandSelector)];
}

void runCommand(const Command &command, PluginBlock *block) {
    PA_Parameters parameters = block->parameters;
    long long *result = block->result;

    ScratchLease scratch;
    C_LONGINT returned;
    C_LONGINT option;

    // The input's UTF-8 form, converted straight from the host's units.
    UTF8Block utf8(scratch->text);
    C_TEXT::copyUTF8StringOfParam(parameters, 1, &utf8);
    if (command.reads_option) option.fromParamAtIndex(parameters, 3);

    // The output text takes the input's memory once the escaper has read the input.
    UTF16Block output(scratch->text);
    int r;
    {
        KeptBuffer buf(scratch->buffer);
        r = command.escaper(buf.get(), utf8.data(), utf8.size(), option.getIntValue());
        if (r != 0) {
            const mox_buf &out = *buf.get();
            // A buffer that ran out of memory has lost its content: fail the command before
            // anything reaches the host, rather than store a text cut short.
            if (out.bytes == mox_buf__oom) throw std::bad_alloc();
            output.setUTF8String(reinterpret_cast<const uint8_t *>(out.bytes),
                                 checkedCount32(out.length));
        }
    }

    output.toParamAtIndex(parameters, 2);
    returned.setIntValue(r);
    returned.setReturn(result);
}

}  // namespace korvane
