// The escapers of the list (escaping/include/korvane/escapers.def) as the benchmarks measure
// them. Each benchmark keeps a table of what it measures an escaper with (corpus kinds, peers,
// byte loops), by the escaper's C name; the function measured, the command's selector and name
// come from the list, and a table that leaves out an escaper of the list, or names one the list
// lacks, stops the benchmark before it runs.
#ifndef KORVANE_BENCH_ESCAPERS_H
#define KORVANE_BENCH_ESCAPERS_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "korvane/escaping.h"

namespace korvane_bench {

using Escaper = int (*)(mox_buf *, const uint8_t *, uint64_t);

// The HTML escaper as its command without the flag runs it: the slash kept.
inline int escapeHtmlKeepingSlash(mox_buf *ob, const uint8_t *src, uint64_t size) {
    return korvane_escape_html0(ob, src, size, 0);
}

struct ListedEscaper {
    std::string_view name;  // the C name after "korvane_": escape_xml, ...
    Escaper escaper;        // what is measured: the escaper, with a command's option 0
    int32_t selector;       // of the command that runs it; 0 for none
    const char *command;    // that command's name
};

#define KORVANE_BENCH_MEASURED_none(escaper) escaper
#define KORVANE_BENCH_MEASURED_secure(escaper) escapeHtmlKeepingSlash
#define KORVANE_ESCAPER(kind, name, selector, command, option) \
    {#kind "_" #name, KORVANE_BENCH_MEASURED_##option(korvane_##kind##_##name), selector, #command},
inline constexpr ListedEscaper kListedEscapers[] = {
#include "korvane/escapers.def"
};
#undef KORVANE_BENCH_MEASURED_none
#undef KORVANE_BENCH_MEASURED_secure

[[noreturn]] inline void listMismatch(const char *table, std::string_view name, const char *what) {
    std::fprintf(stderr, "benchmark table %s: %.*s %s\n", table, static_cast<int>(name.size()),
                 name.data(), what);
    std::exit(2);
}

// The list's escaper named `name`.
inline const ListedEscaper &listedEscaper(const char *table, std::string_view name) {
    for (const ListedEscaper &e : kListedEscapers) {
        if (e.name == name) return e;
    }
    listMismatch(table, name, "is no escaper of the list");
}

// Stops unless `rows`, each naming an escaper (`nameOf(row)`), name every escaper of the list
// once, or with `commandsOnly` every one that a command runs.
template <class Rows, class NameOf>
void expectTheList(const char *table, const Rows &rows, NameOf nameOf, bool commandsOnly) {
    std::set<std::string_view> named;
    for (const auto &row : rows) {
        const std::string_view name = nameOf(row);
        listedEscaper(table, name);
        if (!named.insert(name).second) listMismatch(table, name, "stands twice");
    }
    for (const ListedEscaper &e : kListedEscapers) {
        if ((!commandsOnly || e.selector != 0) && named.count(e.name) == 0) {
            listMismatch(table, e.name, "is missing");
        }
    }
}

}  // namespace korvane_bench

#endif
