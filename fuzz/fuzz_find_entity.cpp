// Entity lookup: find_entity gives the table's entry for exactly the names in the table, and
// null for every other byte string of any length; the unescaper decodes every name it finds.
#include <cstring>
#include <map>
#include <string>

#include "escaping/html_entities.h"
#include "fuzz/fuzz_common.h"

using namespace korvane_fuzz;

namespace {

const std::map<std::string, const korvane::html_entity *> &byName() {
    static const auto names = [] {
        std::map<std::string, const korvane::html_entity *> m;
        for (const korvane::html_entity &e : korvane::wordlist) {
            if (e.name != nullptr) m.emplace(e.name, &e);
        }
        // Every name of the table is found where it stands.
        for (const auto &[name, entry] : m) {
            FUZZ_CHECK(korvane::find_entity(name.data(), static_cast<uint32_t>(name.size())) ==
                       entry);
        }
        return m;
    }();
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FUZZ_CHECK(byName().size() == korvane::HTML_ENTITY_COUNT);
    const std::string key(reinterpret_cast<const char *>(data), size);
    const korvane::html_entity *found =
        korvane::find_entity(key.data(), static_cast<uint32_t>(key.size()));
    const auto it = byName().find(key);
    FUZZ_CHECK(found == (it == byName().end() ? nullptr : it->second));
    if (found == nullptr) return 0;

    FUZZ_CHECK(std::strlen(found->name) == size && std::memcmp(found->name, data, size) == 0);
    FUZZ_CHECK(found->value_len >= 1 && found->value_len <= 3);
    const std::string value(reinterpret_cast<const char *>(found->value), found->value_len);
    const Outcome o = run(korvane_unescape_html, "&" + key + ";x", 1);
    FUZZ_CHECK(o.text == value + "x");
    return 0;
}
