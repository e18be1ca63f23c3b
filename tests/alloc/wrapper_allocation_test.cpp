// The C++ wrapper when memory runs out: every allocation it makes (the C buffer's and the
// output string's), made to fail alone or with all that follow it, raises std::bad_alloc and
// nothing else, leaks nothing, and leaves a string the caller owns as it was before the call
// or holding the full result; with no failure the result is whole.
#include <korvane/escaping.hpp>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "tests/alloc/failing_allocator.h"

namespace {

namespace fa = failing_allocator;

TEST(WrapperAllocationFailure, EveryAllocationRaisesBadAlloc) {
    std::string grows;
    for (int i = 0; i < 200; ++i)
        grows += "<&>\"'%41\\n\r\n+ /\xC3\xA9&amp;&#65;";
    const korvane::format formats[] = {
        korvane::format::html,
        korvane::format::xml,
        korvane::format::uri,
        korvane::format::url,
        korvane::format::href,
        korvane::format::js,
        korvane::format::unescape_html,
        korvane::format::unescape_uri,
        korvane::format::unescape_url,
        korvane::format::unescape_js,
        korvane::format::unescape_html5,
    };
    const std::string held = "held by the caller, long enough to own a block of its own";
    long points = 0;
    for (korvane::format f : formats) {
        for (const std::string &text : {std::string("a<b"), grows, std::string("plain")}) {
            const std::string expected = held + korvane::escape(f, text);
            std::string reference = held;
            fa::arm(0, false);
            korvane::escape(f, text, reference);
            const fa::Report plan = fa::disarm();
            ASSERT_EQ(expected, reference);
            for (bool persistent : {false, true}) {
                for (long k = 1; k <= plan.attempts; ++k) {
                    std::string out = held;
                    bool raised = false;
                    fa::arm(k, persistent);
                    try {
                        korvane::escape(f, text, out);
                    } catch (const std::bad_alloc &) {
                        raised = true;
                    }
                    const fa::Report report = fa::disarm();
                    EXPECT_TRUE(raised) << "allocation " << k << " failed without a raise";
                    EXPECT_EQ(0, report.live) << "allocation " << k << ": a block leaked";
                    EXPECT_EQ(held, out) << "allocation " << k << ": the caller's string changed";
                    ++points;
                }
            }
        }
    }
    std::printf("C++ wrapper: %ld failed allocation points\n", points);
}

// A piecewise escaper that runs out of memory is left as it was: the same output string, the
// same bytes held back, so that the call can be made again.
TEST(WrapperAllocationFailure, PiecewiseKeepsItsStateWhenMemoryRunsOut) {
    std::string piece = "/script>";
    for (int i = 0; i < 100; ++i)
        piece += "</a>&\r";
    piece += "<";
    long points = 0;
    for (korvane::format f : {korvane::format::js, korvane::format::xml}) {
        korvane::piecewise reference(f);
        std::string expected = "before ";
        reference.write("a<", expected);
        const std::string heldBefore(reference.held_back());
        const std::string outBefore = expected;
        fa::arm(0, false);
        reference.write(piece, expected);
        const fa::Report plan = fa::disarm();
        for (bool persistent : {false, true}) {
            for (long k = 1; k <= plan.attempts; ++k) {
                korvane::piecewise p(f);
                std::string out = "before ";
                p.write("a<", out);
                fa::arm(k, persistent);
                bool raised = false;
                try {
                    p.write(piece, out);
                } catch (const std::bad_alloc &) {
                    raised = true;
                }
                fa::disarm();
                EXPECT_TRUE(raised) << "allocation " << k;
                EXPECT_EQ(outBefore, out) << "allocation " << k;
                EXPECT_EQ(heldBefore, p.held_back()) << "allocation " << k;
                p.write(piece, out);  // the same call again, with memory
                EXPECT_EQ(expected, out) << "allocation " << k << ", then again";
                ++points;
            }
        }
    }
    std::printf("piecewise: %ld failed allocation points\n", points);
}

}  // namespace
