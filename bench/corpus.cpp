/*
 * Builds the benchmark texts by appending randomly drawn words, tags, references or code lines
 * until the wanted byte count is reached or passed. makeCorpus seeds one Random from the kind,
 * passes it by reference to that kind's generator, and cuts the overshoot back to a character
 * boundary. Because a draw advances the shared state, the bytes depend on the exact order of draws
 * and on the length and order of the word lists: changing either changes the text from there on.
 * toUtf16 then gives the UTF-16 form of a finished text.
 */
#include "bench/corpus.h"

#include <cstdint>
#include <cstdio>

namespace korvane_bench {
namespace {

// splitmix64: small, fast and the same everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state advances by a fixed odd step modulo 2^64, so it visits every 64-bit value before
    // it repeats. The mixing works on the local z and never feeds back into the state.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1. n must not be zero, as the remainder would be undefined.
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    // below(100) gives 0 to 99, so percent(4) holds for 0, 1, 2 and 3, four draws in a hundred.
    // One draw is used up whatever the answer.
    bool percent(unsigned p) { return below(100) < p; }
    // N is deduced from the array, so a list can change length with no count to keep in step. An
    // entry that stands twice is drawn twice as often.
    template <std::size_t N>
    const char *pick(const char *const (&list)[N]) {
        return list[below(N)];
    }

  private:
    uint64_t state_;
};

// Each entry starts with a lower-case ASCII letter, which prose relies on when it capitalises the
// first word of a sentence.
const char *const kWords[] = {
    "the",      "of",       "and",      "to",       "in",      "is",       "that",    "for",
    "it",       "as",       "was",      "with",     "be",      "by",       "on",      "not",
    "he",       "this",     "are",      "or",       "his",     "from",     "at",      "which",
    "but",      "have",     "an",       "had",      "they",    "you",      "were",    "their",
    "one",      "all",      "we",       "can",      "her",     "has",      "there",   "been",
    "if",       "more",     "when",     "will",     "would",   "who",      "so",      "no",
    "database", "record",   "value",    "escape",   "library", "letters",  "morning", "harbour",
    "quietly",  "between",  "history",  "northern", "window",  "question", "several", "garden",
    "measure",  "language", "thousand", "station",  "evening", "distance", "library", "careful",
};

// The full stop fills three of the eight places, so three sentences in eight end with it on
// average.
const char *const kSentenceEnds[] = {".", ".", ".", "!", "?", ";", ":", ","};

std::string prose(Random &r, std::size_t size) {
    std::string out;
    // Only a hint. The length is checked between sentences, so the last one can run past `size`,
    // and the string grows if it passes the reserve too.
    out.reserve(size + 64);
    while (out.size() < size) {
        // Gives 6 to 19 words.
        const std::size_t words = 6 + r.below(14);
        for (std::size_t w = 0; w < words; ++w) {
            std::string word = r.pick(kWords);
            // Moves the letter from the lower-case to the upper-case range: 't' is 116, and 116 -
            // 97 + 65 is 84, 'T'. `word` is a copy, so the list stays as it is.
            if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
            out += word;
            if (r.percent(4)) {
                out += ' ';
                out += std::to_string(r.below(2000));
            }
            // The last word gets no separator and makes no draw here, so the sentence end stands
            // directly against it.
            if (w + 1 < words) out += r.percent(8) ? ", " : " ";
        }
        out += r.pick(kSentenceEnds);
        out += ' ';
    }
    return out;
}

const char *const kTags[] = {"p", "b", "i", "em", "span", "li", "td", "div", "strong", "code"};
const char *const kAttrs[] = {"class", "id", "title", "lang", "style"};

// Markup with its bytes special to the HTML escaper (" & ' / < >) at about one in 11.
std::string markup(Random &r, std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        // Kept for the whole element, so that the closing tag matches the opening one.
        const char *tag = r.pick(kTags);
        out += '<';
        out += tag;
        if (r.percent(25)) {
            out += ' ';
            out += r.pick(kAttrs);
            out += "=\"";
            out += r.pick(kWords);
            out += '"';
        }
        out += '>';
        const std::size_t words = 7 + r.below(20);
        for (std::size_t w = 0; w < words; ++w) {
            out += r.pick(kWords);
            // The three draws are independent, so one word can take a possessive, a reference and
            // a link together.
            if (r.percent(4)) out += "'s";
            if (r.percent(3)) out += " &amp;";
            if (r.percent(3)) {
                out += " <a href=\"/";
                out += r.pick(kWords);
                out += "/\">";
                out += r.pick(kWords);
                out += "</a>";
            }
            out += ' ';
        }
        out += "</";
        out += tag;
        out += '>';
        out += r.percent(30) ? "\n" : " ";
    }
    return out;
}

const char *const kLatin[] = {"café",  "naïve",  "über",     "straße",      "mañana", "façade",
                              "élève", "déjà",   "Ångström", "smörgåsbord", "crème",  "brûlée",
                              "año",   "Zürich", "São",      "Kraków",      "piñata", "coöperate"};
const char *const kCyrillic[] = {"привет", "мир",   "база",  "данных",  "строка", "значение",
                                 "язык",   "город", "время", "человек", "работа", "слово"};
const char *const kCjk[] = {"数据库", "字符串", "转义",     "你好世界", "東京", "日本語の文章",
                            "문자열", "데이터", "表示する", "テキスト", "中文", "漢字"};
const char *const kCjkPunct[] = {"，", "。", "、", "！"};
// Some entries are several code points: the flag is two of four bytes each. A cut at a character
// boundary can therefore part such a group and still leave well-formed UTF-8.
const char *const kEmoji[] = {"😀", "🎉", "👍", "🌍", "🚀", "❤️", "🇫🇷", "👩‍💻"};

std::string multilingual(Random &r, std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        const std::size_t words = 5 + r.below(10);
        // Drawn once for each sentence, so its words share one script; 3 takes the default branch,
        // the mix with emoji.
        const std::size_t script = r.below(4);
        for (std::size_t w = 0; w < words; ++w) {
            switch (script) {
                case 0:
                    out += r.percent(50) ? r.pick(kLatin) : r.pick(kWords);
                    out += ' ';
                    break;
                case 1:
                    out += r.pick(kCyrillic);
                    out += ' ';
                    break;
                case 2:
                    // These words are joined without spaces, and the sentence ends below with the
                    // ideographic full stop, also without a space.
                    out += r.pick(kCjk);
                    if (r.percent(30)) out += r.pick(kCjkPunct);
                    break;
                default:
                    out += r.percent(60) ? r.pick(kWords) : r.pick(kLatin);
                    out += ' ';
                    if (r.percent(30)) {
                        out += r.pick(kEmoji);
                        out += ' ';
                    }
                    break;
            }
        }
        out += script == 2 ? "。" : ". ";
    }
    return out;
}

const char *const kKeys[] = {"q", "page", "sort", "lang", "ref", "utm_source", "id", "filter"};

void appendPercentEncoded(std::string &out, std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    // Unsigned, so that a byte from 0x80 up gives an index of 0 to 15 after the shift and not a
    // negative one. UTF-8 is encoded byte by byte: "é" is C3 A9 and becomes "%C3%A9".
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
}

std::string query(Random &r, std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        out += "https://example.com/search?";
        // Gives 2 to 6 parameters; the same key may come up more than once in a line.
        const std::size_t params = 2 + r.below(5);
        for (std::size_t p = 0; p < params; ++p) {
            if (p != 0) out += '&';
            out += r.pick(kKeys);
            out += '=';
            std::string value;
            const std::size_t words = 1 + r.below(4);
            for (std::size_t w = 0; w < words; ++w) {
                if (w != 0) value += ' ';
                value += r.percent(25) ? r.pick(kLatin) : r.pick(kWords);
            }
            // Adds reserved characters to the value; encoded, they read "%2Fa%2Cb%3Ac".
            if (r.percent(20)) value += "/a,b:c";
            // Only the value is encoded. The "&" and "=" around it are appended raw, as they have
            // to stay separators.
            appendPercentEncoded(out, value);
        }
        out += '\n';
    }
    return out;
}

const char *const kNamed[] = {"&amp;",    "&lt;",   "&gt;",    "&quot;",  "&nbsp;",   "&eacute;",
                              "&egrave;", "&copy;", "&euro;",  "&mdash;", "&hellip;", "&uuml;",
                              "&rarr;",   "&apos;", "&ndash;", "&laquo;", "&raquo;",  "&alpha;"};

std::string entities(Random &r, std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        out += r.pick(kWords);
        // Four equally likely outcomes: a named, a decimal or a hexadecimal reference, or just a
        // space.
        switch (r.below(4)) {
            case 0:
                out += r.pick(kNamed);
                break;
            case 1: {
                char ref[16];
                // The largest number is 160 + 8999 = 9159, so the text is at most seven characters
                // and its zero and fits `ref`.
                std::snprintf(ref, sizeof ref, "&#%u;", static_cast<unsigned>(160 + r.below(9000)));
                out += ref;
                break;
            }
            case 2: {
                char ref[16];
                // Runs from 0x20 to 0x301F, which stays below the surrogates; the longest form is
                // eight characters and the zero.
                std::snprintf(ref, sizeof ref, "&#x%X;",
                              static_cast<unsigned>(0x20 + r.below(0x3000)));
                out += ref;
                break;
            }
            default:
                out += ' ';
                break;
        }
        if (r.percent(10)) out += "&lt;b&gt;";
        // A bare ampersand: the space after it means that it begins no reference.
        if (r.percent(5)) out += " & ";
        out += ' ';
    }
    return out;
}

// With the C++ escapes resolved, the first entry reads var message = "He said \"hello\" and
// left."; and so holds backslashes of its own. The `if` line ends in a carriage return and line
// feed, the others in a line feed alone.
const char *const kScriptLines[] = {
    "var message = \"He said \\\"hello\\\" and left.\";\n",
    "document.write('<script src=\"/js/app.js\"></script>');\n",
    "const path = 'C:\\\\Users\\\\data\\\\file.txt';\n",
    "if (a < b && b > c) { return 'it\\'s done'; }\r\n",
    "html += \"<div class='row'>\" + name + \"</div>\\n\";\n",
    "// a comment with a / slash and </script> inside\n",
    "let re = /[a-z]+\\/[0-9]*/g;\n",
    "console.log(\"line one\\nline two\\ttab\");\n",
};

std::string script(Random &r, std::size_t size) {
    std::string out;
    out.reserve(size + 256);
    while (out.size() < size) {
        out += r.pick(kScriptLines);
        if (r.percent(40)) {
            out += "    ";
            out += r.pick(kWords);
            out += "(";
            out += r.pick(kWords);
            out += ", ";
            out += std::to_string(r.below(100));
            out += ");\n";
        }
    }
    return out;
}

// Largest cut at or below `size` that does not split a UTF-8 sequence.
std::size_t characterBoundary(const std::string &s, std::size_t size) {
    // Also keeps the index below inside the string.
    if (size >= s.size()) return s.size();
    // Looks at the first byte to be dropped, not the last one kept. If it is a continuation byte
    // (10xxxxxx), the cut is inside a sequence and moves back: for C3 A9 and a size of 1, s[1] is
    // A9, so the cut becomes 0.
    while (size > 0 && (static_cast<unsigned char>(s[size]) & 0xC0) == 0x80)
        --size;
    return size;
}

}  // namespace

// The views point at string literals, so they stay valid for the whole run. The names become part
// of the benchmark names.
std::string_view kindName(Kind kind) {
    switch (kind) {
        case Kind::Prose:
            return "prose";
        case Kind::Markup:
            return "markup";
        case Kind::Multilingual:
            return "multilingual";
        case Kind::Query:
            return "query";
        case Kind::Entities:
            return "entities";
        case Kind::Script:
            return "script";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

std::string makeCorpus(Kind kind, std::size_t size) {
    // Adding the kind's number gives each kind its own sequence. Reordering the enumerators would
    // therefore change the texts.
    Random r(0x4B6F7276616E65ull + static_cast<uint64_t>(kind));
    std::string text;
    switch (kind) {
        case Kind::Prose:
            text = prose(r, size);
            break;
        case Kind::Markup:
            text = markup(r, size);
            break;
        case Kind::Multilingual:
            text = multilingual(r, size);
            break;
        case Kind::Query:
            text = query(r, size);
            break;
        case Kind::Entities:
            text = entities(r, size);
            break;
        case Kind::Script:
            text = script(r, size);
            break;
    }
    // The generators stop only once they have `size` bytes or more, so this can only shorten the
    // text, to at most three bytes under `size`.
    text.resize(characterBoundary(text, size));
    return text;
}

std::u16string toUtf16(std::string_view utf8) {
    std::u16string out;
    // Enough for the result: one to three bytes become one unit, and four bytes become two.
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte alone decides the length, and the loop below reads that many bytes
        // unchecked, so the input has to be well-formed and end on a whole character.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Clears the length marker: the mask is 0x1F for two bytes, 0x0F for three and 0x07 for
        // four.
        uint32_t c = n == 1 ? b : b & (0x7Fu >> n);
        for (std::size_t k = 1; k < n; ++k)
            c = (c << 6) | (utf8[i + k] & 0x3Fu);
        // Beyond 16 bits a surrogate pair is needed. For U+1F600 the rest is 0xF600: its upper
        // bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
        if (c >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
        i += n;
    }
    return out;
}

}  // namespace korvane_bench
