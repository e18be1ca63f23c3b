// The C++17 wrapper <korvane/escaping.hpp>, compiled as C++17: each function gives what its C
// escaper gives (the input itself where the escaper says no change is needed), appends after
// what a string held, raises std::bad_alloc where the C buffer runs out of memory, and the
// buffer owns its block as a RAII type does.
#include <korvane/escaping.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

static_assert(__cplusplus == 201703L, "this test is built as C++17");
static_assert(!std::is_copy_constructible_v<korvane::buffer>);
static_assert(std::is_nothrow_move_constructible_v<korvane::buffer>);

namespace {

using namespace std::string_literals;
using StringFunction = std::string (*)(std::string_view);
using AppendFunction = void (*)(std::string_view, std::string &);

// What a C caller gets: the output for 1, the input for 0.
std::string throughC(korvane_escaper escape, std::string_view in) {
    mox_buf out;
    mox_buf_init(&out, 0);
    const int r = escape(&out, reinterpret_cast<const uint8_t *>(in.data()), in.size());
    std::string s = r == 1 ? std::string(out.bytes, out.length) : std::string(in);
    mox_buf_free(&out);
    return s;
}

struct Wrapped {
    const char *name;
    StringFunction returning;
    AppendFunction appending;
    korvane_escaper c;
};

const Wrapped kWrapped[] = {
    {"escape_xml", korvane::escape_xml, korvane::escape_xml, korvane_escape_xml},
    {"escape_uri", korvane::escape_uri, korvane::escape_uri, korvane_escape_uri},
    {"escape_url", korvane::escape_url, korvane::escape_url, korvane_escape_url},
    {"escape_href", korvane::escape_href, korvane::escape_href, korvane_escape_href},
    {"escape_js", korvane::escape_js, korvane::escape_js, korvane_escape_js},
    {"unescape_html", korvane::unescape_html, korvane::unescape_html, korvane_unescape_html},
    {"unescape_html5", korvane::unescape_html5, korvane::unescape_html5, korvane_unescape_html5},
    {"unescape_uri", korvane::unescape_uri, korvane::unescape_uri, korvane_unescape_uri},
    {"unescape_url", korvane::unescape_url, korvane::unescape_url, korvane_unescape_url},
    {"unescape_js", korvane::unescape_js, korvane::unescape_js, korvane_unescape_js},
};

// Inputs that each function changes, leaves alone (result 0) or gets empty; NUL bytes inside.
const std::string kInputs[] = {
    "",
    "plain",
    "Tom & \"Jerry\" <b>/x",
    "a+b%41%4",
    "</script>\r\n'",
    "&amp;&#65;&lt",
    "&notin&#x80;&check;AT&T",
    "caf\xC3\xA9 \xE2\x80\xA8",
    "a\0b"s,
    "\\n\\u0041\\\\",
};

TEST(Wrapper, EveryFunctionGivesWhatItsCEscaperGives) {
    for (const Wrapped &w : kWrapped) {
        for (const std::string &in : kInputs) {
            const std::string expected = throughC(w.c, in);
            EXPECT_EQ(expected, w.returning(in)) << w.name << " " << in;
            std::string out = "held:";
            w.appending(in, out);
            EXPECT_EQ("held:" + expected, out) << w.name << " appends after what out held";
        }
    }
}

TEST(Wrapper, HtmlWithAndWithoutTheSlash) {
    EXPECT_EQ("a&#47;b &amp;", korvane::escape_html("a/b &"));
    EXPECT_EQ("a/b &amp;", korvane::escape_html("a/b &", korvane::slash::kept));
    EXPECT_EQ("abc", korvane::escape_html("abc")) << "0 from the C escaper: the input";
    std::string out = "x";
    korvane::escape_html("<", out);
    EXPECT_EQ("x&lt;", out);
}

TEST(Wrapper, FormatNamesTheSameFunctions) {
    EXPECT_EQ(korvane::escape_js("</"), korvane::escape(korvane::format::js, "</"));
    EXPECT_EQ("&lt;", korvane::escape(korvane::format::html, "<"));
    EXPECT_EQ("/", korvane::escape(korvane::format::html_kept_slash, "/"));
    EXPECT_EQ("a b", korvane::escape(korvane::format::unescape_url, "a+b"));
    EXPECT_EQ("\xC2\xACin", korvane::escape(korvane::format::unescape_html5, "&notin"));
}

TEST(Buffer, OwnsMovesAndFreesItsBlock) {
    korvane::buffer a;
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(mox_buf__initbuf, a.data()) << "a fresh buffer owns no block";
    korvane::escape(korvane::format::html, "x<y", a);
    korvane::escape(korvane::format::html, "plain", a);  // 0: the input is copied
    EXPECT_EQ("x&lt;yplain", a.view());
    EXPECT_EQ('\0', a.data()[a.size()]) << "zero-terminated";

    korvane::buffer b(std::move(a));
    EXPECT_EQ("x&lt;yplain", b.str());
    EXPECT_TRUE(a.empty()) << "moved from: empty";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(mox_buf__initbuf, a.data());

    korvane::buffer c(100);
    EXPECT_GE(c.get()->capacity, 100u);
    c = std::move(b);
    EXPECT_EQ("x&lt;yplain", c.view());
    c.clear();
    EXPECT_TRUE(c.empty());
    c.append("more");
    EXPECT_EQ("more", c.view());
}

// A buffer that cannot grow raises std::bad_alloc and is empty (usable) again.
TEST(Buffer, OutOfMemoryRaisesBadAlloc) {
    korvane::buffer b;
    b.append("abc");
    EXPECT_THROW(b.reserve(static_cast<std::size_t>(-1)), std::bad_alloc);
    EXPECT_FALSE(b.out_of_memory());
    EXPECT_TRUE(b.empty());
    b.append("again");
    EXPECT_EQ("again", b.view());

    // Escaping into a buffer already out of memory: the C library leaves the state, the
    // wrapper raises.
    mox_buf_try_grow(b.get(), UINT64_MAX, 1);
    EXPECT_TRUE(b.out_of_memory());
    EXPECT_THROW(korvane::escape(korvane::format::xml, "a<b", b), std::bad_alloc);
    EXPECT_FALSE(b.out_of_memory());
}

// Pieces fed through korvane::piecewise give the output of the whole text, for each way of
// cutting it in two.
TEST(Piecewise, GivesTheOutputOfTheWholeText) {
    const struct {
        korvane::format f;
        std::string text;
    } cases[] = {
        {korvane::format::js, "</script><!--\r\n"},
        {korvane::format::xml, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 <b>"},
        {korvane::format::unescape_html, "&amp;&#x1F600;&#65;&thetasym;&lt"},
        {korvane::format::unescape_html5, "&amp&#x1F600&notin;&notit;&nbsp;&#65"},
        {korvane::format::unescape_uri, "%C3%A9%4"},
        {korvane::format::unescape_js, "\\\\\\n\\/"},
        {korvane::format::html, "a/b<c>"},
    };
    for (const auto &c : cases) {
        const std::string expected = korvane::escape(c.f, c.text);
        for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
            korvane::piecewise p(c.f);
            std::string out;
            p.write(std::string_view(c.text).substr(0, cut), out);
            p.write(std::string_view(c.text).substr(cut), out);
            p.finish(out);
            EXPECT_EQ(expected, out) << c.text << " cut at " << cut;
            EXPECT_TRUE(p.held_back().empty());
        }
    }
}

TEST(Piecewise, HoldsBackWhatTheNextPieceMayChange) {
    korvane::piecewise js(korvane::format::js);
    std::string out;
    js.write("a<", out);
    EXPECT_EQ("a", out);
    EXPECT_EQ("<", js.held_back());
    js.write("/b", out);
    EXPECT_EQ("a<\\/b", out);
    js.finish(out);
    EXPECT_EQ("a<\\/b", out);
}

}  // namespace
