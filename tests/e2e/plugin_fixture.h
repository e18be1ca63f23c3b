// The built plug-in bundle, loaded once per test binary and initialised by the host.
#ifndef KORVANE_TESTS_E2E_PLUGIN_FIXTURE_H
#define KORVANE_TESTS_E2E_PLUGIN_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "host/quarnhost.h"

namespace korvane_test {

inline quarn::Plugin &plugin() {
    static std::unique_ptr<quarn::Plugin> p = [] {
        auto loaded = std::make_unique<quarn::Plugin>(KORVANE_BUNDLE_DIR);
        loaded->initialise();
        return loaded;
    }();
    return *p;
}

inline std::u16string u16(std::string_view utf8) {
    return quarn::utf16FromUtf8(utf8);
}
inline std::string u8(std::u16string_view utf16) {
    return quarn::utf8FromUtf16(utf16);
}

// Runs a command with UTF-8 in and out.
struct Outcome {
    std::string output;
    int32_t result;
};
inline Outcome run(std::string_view name, std::string_view input, int32_t integer = 0) {
    const quarn::RunResult r = plugin().run(name, u16(input), integer);
    return {u8(r.output), r.result};
}

}  // namespace korvane_test

#endif
