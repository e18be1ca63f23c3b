// The check of a 32-byte window of UTF-8 by the kernels that convert sequences sixteen
// positions at a time, from the window's byte classes as bit masks (bit k for byte k), for any
// instruction set. The rules are those of utf_rules::leadInfo: C2-DF take one continuation byte,
// E0-EF two and F0-F4 three, the second byte of E0 from A0, of F0 from 90, of F4 up to 8F (ED
// takes the generalised surrogate forms too). The window ends after the last sequence that
// starts in its first sixteen bytes.
#ifndef KORVANE_UNICODE_KERNELS_UTF8_WINDOW_H
#define KORVANE_UNICODE_KERNELS_UTF8_WINDOW_H

namespace korvane::utf_kernels {

struct Utf8Window {
    unsigned end;   // the bytes up to the window's end
    unsigned take;  // the bytes to convert now (0: none; the plain steps go on)
    // The first sixteen positions whose unit is written: the start of each taken character, and
    // the position after a four-byte lead, which holds the low surrogate of its pair.
    unsigned keep;
};

// The byte classes of a window.
struct Utf8Classes {
    unsigned cont;   // 80-BF
    unsigned lead2;  // C2-DF
    unsigned lead3;  // E0-EF
    unsigned lead4;  // F0-F4; none for a kernel that leaves four-byte sequences to the plain steps
    unsigned ascii;  // 01-7F
    unsigned wrongSecond;  // second bytes out of their lead's range (after E0, F0 or F4)
};

inline Utf8Window checkUtf8Window(const Utf8Classes &k) {
    // Only sequences that start in the first sixteen bytes are taken; a four-byte lead at 15
    // would have its low surrogate in a seventeenth slot, so the window ends before it and the
    // next step starts there.
    const unsigned lead2 = k.lead2 & 0xFFFF;
    const unsigned lead3 = k.lead3 & 0xFFFF;
    const unsigned lead4 = k.lead4 & 0x7FFF;
    const unsigned end = (k.lead4 & 0x8000) != 0
                             ? 15
                             : 16 + static_cast<unsigned>(__builtin_ctz(~(k.cont >> 16) | 0x10000));
    const unsigned inside = end >= 32 ? ~0u : (1u << end) - 1;
    const unsigned expected = (lead2 | lead3 | lead4) << 1 | (lead3 | lead4) << 2 | lead4 << 3;
    const unsigned handled = k.ascii | k.cont | lead2 | lead3 | lead4;
    const unsigned errors =
        ((~handled | (k.cont ^ expected) | k.wrongSecond) & inside) | (expected & ~k.cont);
    // With an error at e, the sequences before the last one to start ahead of e are whole and
    // well-formed: take those, and leave the rest to the plain steps.
    unsigned take = end;
    if (errors != 0) {
        const unsigned e = static_cast<unsigned>(__builtin_ctz(errors));
        const unsigned starts = ~k.cont & ((1u << e) - 1);
        take = starts == 0 ? 0 : 31 - static_cast<unsigned>(__builtin_clz(starts));
    }
    const unsigned starts = ~k.cont & (take >= 16 ? 0xFFFFu : (1u << take) - 1);
    return {end, take, starts | (starts & lead4) << 1};
}

// For a kernel of one-, two- and three-byte sequences: `cont`: bytes 80-BF; `lead2`: C2-DF;
// `lead3`: E0-EF; `ascii`: 01-7F; `e0`: E0; `low`: 80-9F.
inline Utf8Window checkUtf8Window(unsigned cont, unsigned lead2, unsigned lead3, unsigned ascii,
                                  unsigned e0, unsigned low) {
    return checkUtf8Window({cont, lead2, lead3, 0, ascii, e0 << 1 & low});
}

}  // namespace korvane::utf_kernels

#endif
