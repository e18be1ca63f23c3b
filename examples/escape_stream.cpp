// escape_stream: escapes standard input in one of the library's formats, reading it in pieces,
// with the output that one call on the whole text would give. A small, complete C++17 user of
// <korvane/escaping.hpp>.
//
//     escape_stream FORMAT [PIECE_SIZE]     FORMAT: html, xml, uri, url, href, js,
//                                           unescape-html, unescape-uri, unescape-url, unescape-js,
//                                           unescape-html5
//     escape_stream --version               the library's version and the header's
//
// Each piece goes through korvane::piecewise, which holds back what the next piece may change
// (the "<" before a "/" in JavaScript, a cut UTF-8 sequence in XML, a "%4" or "&am" being
// decoded); out of memory arrives as std::bad_alloc.
#include <korvane/escaping.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Named {
    std::string_view name;
    korvane::format format;
};

constexpr Named kFormats[] = {
    {"html", korvane::format::html},
    {"xml", korvane::format::xml},
    {"uri", korvane::format::uri},
    {"url", korvane::format::url},
    {"href", korvane::format::href},
    {"js", korvane::format::js},
    {"unescape-html", korvane::format::unescape_html},
    {"unescape-uri", korvane::format::unescape_uri},
    {"unescape-url", korvane::format::unescape_url},
    {"unescape-js", korvane::format::unescape_js},
    {"unescape-html5", korvane::format::unescape_html5},
};

int usage() {
    std::cerr << "usage: escape_stream FORMAT [PIECE_SIZE] | escape_stream --version\n";
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::cout << "library " << korvane_escaping_version() << ", header "
                  << KORVANE_ESCAPING_VERSION_STRING << "\n";
        return korvane_escaping_version_num() == KORVANE_ESCAPING_VERSION_NUM ? 0 : 1;
    }
    if (argc < 2 || argc > 3) return usage();
    const Named *chosen = nullptr;
    for (const Named &n : kFormats) {
        if (n.name == argv[1]) chosen = &n;
    }
    if (chosen == nullptr) return usage();
    const long piece_size = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 65536;
    if (piece_size < 1) return usage();

    try {
        korvane::piecewise escaper(chosen->format);
        std::vector<char> piece(static_cast<std::size_t>(piece_size));
        std::string out;
        std::size_t n;
        while ((n = std::fread(piece.data(), 1, piece.size(), stdin)) > 0) {
            escaper.write(std::string_view(piece.data(), n), out);
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
        if (std::ferror(stdin)) {
            std::cerr << "escape_stream: cannot read the input\n";
            return 1;
        }
        escaper.finish(out);
        std::fwrite(out.data(), 1, out.size(), stdout);
    } catch (const std::bad_alloc &) {
        std::cerr << "escape_stream: out of memory\n";
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
