/*
 * For the project's own tests, fuzzers and benchmarks only (not part of the public interface and
 * not exported from the shared library): which kernels the escapers' scans run.
 *
 * Levels: 0 the plain table loops, 1 the 16-byte kernels (SSE2 on x86-64), 2 the 32-byte
 * kernels (AVX2). By default the best level the processor has is chosen at first use. Every
 * level gives the same results; forcing one only changes the speed.
 */
#ifndef KORVANE_ESCAPING_SCAN_CONTROL_H
#define KORVANE_ESCAPING_SCAN_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Runs the kernels of `level` from now on, or of the best level there is for -1; a level above
 * what the processor offers is lowered to it. Returns the level now in effect. Not to be called
 * while another thread is escaping. */
int korvane_scan_force_level(int level);

/* Nonzero: the plain table loops from now on; 0: back to the best level. */
void korvane_force_plain_scan(int plain);

/* The level in effect, and the best level the processor offers. */
int korvane_scan_level(void);
int korvane_scan_best_level(void);

#ifdef __cplusplus
}
#endif

#endif
