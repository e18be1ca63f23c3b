/*
 * For the project's own tests, fuzzers and benchmarks only (not part of the public interface and
 * not exported from the shared library): which level of kernels the escapers and the UTF
 * conversions run. One hook for all of them.
 *
 * Levels: 0 the plain code, then the vector levels of the processor (on x86-64 1 SSE2,
 * 2 AVX2, 3 AVX-512; on AArch64 1 NEON). By default the best level the processor has is chosen
 * at first use. Every level gives the same results; forcing one only changes the speed.
 */
#ifndef KORVANE_DISPATCH_DISPATCH_CONTROL_H
#define KORVANE_DISPATCH_DISPATCH_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the kernels of `level` from now on, or of the best level there is for -1; a level above
 * what the processor offers is lowered to it. Returns the level now in effect. Not to be called
 * while another thread escapes or converts. */
int korvane_force_level(int level);

/* The level in effect, and the best level the processor offers. */
int korvane_level(void);
int korvane_best_level(void);

/* A short name of a level ("plain", "sse2", "avx2", "avx512", "neon"), for reports. */
const char *korvane_level_name(int level);

#ifdef __cplusplus
}
#endif

#endif
