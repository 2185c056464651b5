// The row routines the blit kernels call through a table of functions, one SIMD level per file:
// the portable rows (portable_rows.cpp), then SSE2, SSSE3, AVX2 and AVX-512 (sse2_rows.cpp,
// ssse3_rows.cpp, avx2_rows.cpp, avx512_rows.cpp), each compiled for its own level. The table is
// chosen once at start for the best level the processor runs: a level's table takes over the rows
// it has and keeps the level below's for the rest. Every level writes the same bytes.
#pragma once

#include <cstdint>

#include "graphics/blit/blit_ctx.h"

enum class BlitSimdLevel { kPortable, kSse2, kSsse3, kAvx2, kAvx512 };

// The same-size arithmetic operations whose 32-bit rows work on each byte (alpha too) alone.
enum class ArithmeticRow { kAdd, kSubtract, kAnd, kOr, kXor };

// A level's table leaves null the rows it does not have.
struct BlitRows {
  // Row 7 from 32 onto 32 bits over h rows of w pixels, s_step and d_step bytes from one row to the
  // next: bit for bit the values of CompositeOver32.
  void (*source_alpha_32_to_32)(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                                int h) = nullptr;
  // Row 7 from 32 onto 24 bits over a contiguous run: the values of the pixel rule with
  // k = LevelWeight(a) as one blend, (d * (256 - k) + s * k) >> 8.
  void (*source_alpha_32_to_24)(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) = nullptr;
  // The same-size blitter rule from 32 onto 24 bits: o = MixChannel(b, s, alpha * weight >> 8) on
  // B, G, R.
  void (*source_alpha_blitter_32_to_24)(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s) = nullptr;
  // Row 28 with the overlay table from 32 onto 24 bits over a contiguous run.
  void (*overlay_alpha_32_to_24)(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w) = nullptr;
  // out[i] = the 4 bytes at src + off[i], i = 0 .. n - 1 (the sampled pixels of a scaled 32-bit row).
  void (*gather_32)(const uint8_t* src, const int* off, int n, uint8_t* out) = nullptr;
  // Same-size arithmetic from 32 onto 32 bits over a contiguous run of w pixels, on every byte:
  // Add min(255, d + (s * k >> 8)) and Subtract max(0, d - (s * k >> 8)) at weight k = level + 1
  // (1 .. 256); And, Or and Xor d op s (full level only).
  void (*arithmetic_32_to_32)(ArithmeticRow op, int k, const uint8_t* s, uint8_t* d, int w) = nullptr;
  // The same-size soft rule from 32 onto 32 bits over a contiguous run of w pixels: B, G, R become
  // MixChannel(d, s, weight[source alpha]) (weights 0 .. 256), the destination's alpha stays.
  void (*rule_soft_32_to_32)(const uint16_t* weight, const uint8_t* s, uint8_t* d, int w) = nullptr;
};

// The rows of the chosen level.
extern BlitRows g_blit_rows;

// The best level this processor runs.
BlitSimdLevel BestBlitSimdLevel();
// Chooses the rows of `level`, or of the best level when the processor lacks it (tests and
// benchmarks compare the levels; the table is not meant to change while blits run).
void SetBlitSimdLevel(BlitSimdLevel level);

// floor(0xFFFFFFFF / u) for 8 (AVX2) or 16 (AVX-512) u in 255 .. 255 * 255, as those rows work
// it out (tests; only where the processor has the level).
void Avx2OverReciprocal(const uint32_t* u, uint32_t* q);
void Avx512OverReciprocal(const uint32_t* u, uint32_t* q);
