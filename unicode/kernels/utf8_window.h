// The check of a 32-byte window of UTF-8 by the kernels that convert one-, two- and three-byte
// sequences sixteen positions at a time, from the window's byte classes as bit masks (bit k for
// byte k), for any instruction set. The rules are those of utf_rules::leadInfo for these leads:
// C2-DF take one continuation byte and E0-EF two, E0's first one from A0 (ED takes the
// generalised surrogate forms too). The window ends after the last sequence that starts in its
// first sixteen bytes.
#ifndef KORVANE_UNICODE_KERNELS_UTF8_WINDOW_H
#define KORVANE_UNICODE_KERNELS_UTF8_WINDOW_H

namespace korvane::utf_kernels {

struct Utf8Window {
    unsigned end;   // the bytes up to the window's end
    unsigned take;  // the bytes to convert now (0: none; the plain steps go on)
    unsigned keep;  // the first sixteen positions that start a taken character
};

// `cont`: bytes 80-BF; `lead2`: C2-DF; `lead3`: E0-EF; `ascii`: 01-7F; `e0`: E0; `low`: 80-9F.
inline Utf8Window checkUtf8Window(unsigned cont, unsigned lead2, unsigned lead3, unsigned ascii,
                                  unsigned e0, unsigned low) {
    lead2 &= 0xFFFF;  // only sequences that start in the first sixteen bytes are taken
    lead3 &= 0xFFFF;
    const unsigned end = 16 + static_cast<unsigned>(__builtin_ctz(~(cont >> 16) | 0x10000));
    const unsigned inside = end >= 32 ? ~0u : (1u << end) - 1;
    const unsigned expected = lead2 << 1 | lead3 << 1 | lead3 << 2;
    const unsigned handled = ascii | cont | lead2 | lead3;
    const unsigned errors =
        ((~handled | (cont ^ expected) | (e0 << 1 & low)) & inside) | (expected & ~cont);
    // With an error at e, the sequences before the last one to start ahead of e are whole and
    // well-formed: take those, and leave the rest to the plain steps.
    unsigned take = end;
    if (errors != 0) {
        const unsigned e = static_cast<unsigned>(__builtin_ctz(errors));
        const unsigned starts = ~cont & ((1u << e) - 1);
        take = starts == 0 ? 0 : 31 - static_cast<unsigned>(__builtin_clz(starts));
    }
    const unsigned keep = ~cont & (take >= 16 ? 0xFFFFu : (1u << take) - 1);
    return {end, take, keep};
}

}  // namespace korvane::utf_kernels

#endif
