// Escapes every payload of a corpus through the built escaping library and writes the results
// as JSON, for the browser test to embed into its pages.
//
//     korvane_escape_corpus IN.json OUT.json [--broken=VARIANT]
//
// IN holds {"payloads": ["<hex>", ...]}. OUT holds, per escaper, the result of each call and
// the bytes that go into a page: the escaper's output when it returned 1, the input itself
// when it returned 0 ("needs no change").
//
// --broken=VARIANT swaps in a deliberately faulty escaper, so that the browser test can show
// that it notices the fault. Each variant is the real escaper with one rule taken out, made by
// escaping the pieces of the input between the bytes that rule is about and putting those
// bytes back raw; nothing here re-implements an escaper.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "korvane/escaping.h"

namespace {

using Bytes = std::string;
using EscapeFn = int (*)(mox_buf *, const uint8_t *, uint64_t);

enum class Broken {
    none,
    html_lt,   // the HTML escape copies "<" raw
    js_slash,  // the JavaScript escape copies the slash of "</" raw
    js_bang,   // the JavaScript escape copies the "!" of "<!" raw
    xml_lt,    // the XML escape copies "<" raw
};

struct Variant {
    const char *name;
    Broken broken;
};
constexpr Variant VARIANTS[] = {
    {"none", Broken::none},       {"html-lt", Broken::html_lt}, {"js-slash", Broken::js_slash},
    {"js-bang", Broken::js_bang}, {"xml-lt", Broken::xml_lt},
};

struct Call {
    int result;
    Bytes embed;  // what goes into the page
};

// One call as a caller of the library makes it: 0 means "use the input as it is".
Call call(EscapeFn fn, const Bytes &in) {
    mox_buf out;
    mox_buf_init(&out, 0);
    const int r = fn(&out, reinterpret_cast<const uint8_t *>(in.data()), in.size());
    if (out.bytes == mox_buf__oom) {
        std::fprintf(stderr, "escape_corpus: out of memory\n");
        std::exit(70);
    }
    Call c{r, r ? Bytes(out.bytes, out.length) : in};
    mox_buf_free(&out);
    return c;
}

// The escaper with the rule about `keep` taken out: the pieces between the `keep` bytes are
// escaped on their own and the `keep` bytes go back between them unchanged.
Call call_without(EscapeFn fn, const Bytes &in, char keep) {
    Call whole{0, {}};
    std::size_t start = 0;
    for (;;) {
        const std::size_t stop = in.find(keep, start);
        const Bytes piece = in.substr(start, stop == Bytes::npos ? Bytes::npos : stop - start);
        if (!piece.empty()) {
            const Call c = call(fn, piece);
            whole.result |= c.result;
            whole.embed += c.embed;
        }
        if (stop == Bytes::npos) break;
        whole.result = 1;
        whole.embed += keep;
        start = stop + 1;
    }
    if (in.empty()) whole = call(fn, in);
    return whole;
}

int html_secure(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 1);
}
int html_plain(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

Call html(EscapeFn fn, const Bytes &in, Broken broken) {
    return broken == Broken::html_lt ? call_without(fn, in, '<') : call(fn, in);
}

Call js(const Bytes &in, Broken broken) {
    if (broken == Broken::js_slash) return call_without(korvane_escape_js, in, '/');
    if (broken == Broken::js_bang) return call_without(korvane_escape_js, in, '!');
    return call(korvane_escape_js, in);
}

Call xml(const Bytes &in, Broken broken) {
    return broken == Broken::xml_lt ? call_without(korvane_escape_xml, in, '<')
                                    : call(korvane_escape_xml, in);
}

// A string literal inside an event-handler attribute: the JavaScript escape first, then the
// HTML escape of what it wrote.
Call js_then_html(const Bytes &in, Broken broken) {
    const Call first = js(in, broken);
    const Call second = html(html_secure, first.embed, broken);
    return {first.result | second.result, second.embed};
}

// The escapers the pages use, by the name the browser test knows them by.
struct Escaper {
    const char *name;
    Call (*run)(const Bytes &, Broken);
};
const Escaper ESCAPERS[] = {
    {"html_secure", [](const Bytes &in, Broken b) { return html(html_secure, in, b); }},
    {"html_plain", [](const Bytes &in, Broken b) { return html(html_plain, in, b); }},
    {"href", [](const Bytes &in, Broken) { return call(korvane_escape_href, in); }},
    {"url", [](const Bytes &in, Broken) { return call(korvane_escape_url, in); }},
    {"js", js},
    {"js_html", js_then_html},
    {"xml", xml},
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool from_hex(const std::string &hex, Bytes &out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = hex_value(hex[i]);
        const int lo = hex_value(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

std::string to_hex(const Bytes &bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 15];
    }
    return hex;
}

int usage() {
    std::fprintf(stderr, "usage: korvane_escape_corpus IN.json OUT.json [--broken=");
    for (const Variant &v : VARIANTS) {
        std::fprintf(stderr, "%s%s", &v == VARIANTS ? "" : "|", v.name);
    }
    std::fprintf(stderr, "]\n");
    return 64;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> files;
    const Variant *variant = &VARIANTS[0];
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.rfind("--broken=", 0) == 0) {
            variant = nullptr;
            for (const Variant &v : VARIANTS) {
                if (arg.substr(9) == v.name) variant = &v;
            }
            if (!variant) return usage();
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.size() != 2) return usage();

    std::ifstream in(files[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "escape_corpus: cannot read %s\n", files[0].c_str());
        return 66;
    }
    const nlohmann::json corpus = nlohmann::json::parse(in, nullptr, false);
    if (corpus.is_discarded() || !corpus.contains("payloads") || !corpus["payloads"].is_array()) {
        std::fprintf(stderr, "escape_corpus: %s is not a corpus\n", files[0].c_str());
        return 65;
    }
    std::vector<Bytes> payloads;
    for (const auto &item : corpus["payloads"]) {
        Bytes bytes;
        if (!item.is_string() || !from_hex(item.get<std::string>(), bytes)) {
            std::fprintf(stderr, "escape_corpus: payload %zu is not hex\n", payloads.size());
            return 65;
        }
        payloads.push_back(std::move(bytes));
    }

    nlohmann::json escapers = nlohmann::json::object();
    for (const Escaper &e : ESCAPERS) {
        nlohmann::json results = nlohmann::json::array();
        nlohmann::json embeds = nlohmann::json::array();
        for (const Bytes &p : payloads) {
            const Call c = e.run(p, variant->broken);
            results.push_back(c.result);
            embeds.push_back(to_hex(c.embed));
        }
        escapers[e.name] = {{"results", results}, {"embed", embeds}};
    }
    const nlohmann::json doc = {{"broken", variant->name}, {"escapers", escapers}};

    std::ofstream out(files[1], std::ios::binary);
    out << doc.dump();
    if (!out.flush()) {
        std::fprintf(stderr, "escape_corpus: cannot write %s\n", files[1].c_str());
        return 73;
    }
    return 0;
}
