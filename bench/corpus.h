// The benchmark's texts: six kinds, made by a fixed-seed generator at run time, so every run and
// every machine measures the same bytes without data files in the repository.
#ifndef KORVANE_BENCH_CORPUS_H
#define KORVANE_BENCH_CORPUS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_bench {

enum class Kind {
    Prose,         // English-like prose: none of the bytes any escaper changes
    Markup,        // HTML-like markup, about one byte in 11 special to the HTML escaper
    Multilingual,  // UTF-8: accented Latin, Cyrillic, CJK and emoji
    Query,         // percent-encoded query strings
    Entities,      // HTML dense with named and numeric character references
    Script,        // JavaScript-like: quotes, backslashes, line breaks and "</script>"
};

inline constexpr Kind kAllKinds[] = {Kind::Prose, Kind::Markup,   Kind::Multilingual,
                                     Kind::Query, Kind::Entities, Kind::Script};

std::string_view kindName(Kind kind);

// `size` bytes of the kind (cut at a character boundary, so a little shorter at most), the same
// bytes for the same arguments on every run.
std::string makeCorpus(Kind kind, std::size_t size);

// The UTF-16 form of well-formed UTF-8 (the corpus texts).
std::u16string toUtf16(std::string_view utf8);

}  // namespace korvane_bench

#endif
