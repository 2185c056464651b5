// Each SIMD level's row functions and its table (null where the level has no row of its own), for
// blit_rows.cpp and for the rows that hand a row's rest to the level below.
//
// A level's file is compiled for that level, so it calls no inline function and instantiates no
// template from outside its own file (the small helpers here are static for that reason): the
// linker keeps one copy of such a function for the whole program, and the copy it kept could be
// one built for a level the processor lacks. `BlitRows.LevelObjectsShareNoCode` checks the objects.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "graphics/blit/rows/blit_rows.h"

void PortableSourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                               int h);
void PortableSourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);
void PortableSourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s);
void PortableOverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);
void PortableGather32(const uint8_t* src, const int* off, int n, uint8_t* out);
void PortableArithmetic32To32(ArithmeticRow op, int k, const uint8_t* s, uint8_t* d, int w);
void PortableRuleSoft32To32(const uint16_t* weight, const uint8_t* s, uint8_t* d, int w);

void Sse2SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                           int h);
void Sse2Arithmetic32To32(ArithmeticRow op, int k, const uint8_t* s, uint8_t* d, int w);
void Sse2RuleSoft32To32(const uint16_t* weight, const uint8_t* s, uint8_t* d, int w);

void Ssse3SourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);
void Ssse3SourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s);

void Avx2SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                           int h);
void Avx2SourceAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);
void Avx2SourceAlphaBlitter32To24(int weight, int w, uint8_t* o, const uint8_t* b, const uint8_t* s);
void Avx2OverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);
void Avx2Gather32(const uint8_t* src, const int* off, int n, uint8_t* out);

void Avx512SourceAlpha32To32(const BlitCtx& c, const uint8_t* s, int64_t s_step, uint8_t* d, int64_t d_step, int w,
                             int h);
void Avx512OverlayAlpha32To24(const BlitCtx& c, const uint8_t* s, uint8_t* d, int w);

extern const BlitRows kPortableBlitRows;
extern const BlitRows kSse2BlitRows;
extern const BlitRows kSsse3BlitRows;
extern const BlitRows kAvx2BlitRows;
extern const BlitRows kAvx512BlitRows;

// The page lines of row d, w pixels of 32 bits, asked for ahead of their use (a line the row's end
// reaches into past the last 64-byte step is left to the processor: asking for it cost more).
static inline void PrefetchRow(const uint8_t* d, int w) {
  for (int i = 0; i < 4 * w; i += 64) _mm_prefetch(reinterpret_cast<const char*>(d + i), _MM_HINT_T0);
}

// Rows ahead of the one being blended whose page lines are asked for, in blits up to
// kPrefetchMaxRowBytes wide: a small picture's rows lie a page's pitch apart, a stride the
// processor does not foresee in time, and the blend waited on every line. Wide rows it streams
// in by itself, and asking as well cost time there.
constexpr int kPrefetchRows = 3;
constexpr int kPrefetchMaxRowBytes = 1024;

// The distance in rows at which a blit w pixels of 32 bits wide and h rows high asks for its page
// lines (h: it does not ask).
static inline int PrefetchDistance(int w, int h) { return 4 * int64_t{w} <= kPrefetchMaxRowBytes ? kPrefetchRows : h; }

// The low 12 bytes of v to o (four pixels of 24 bits).
static inline void StoreTwelveBytes(uint8_t* o, __m128i v) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(o), v);
  const uint32_t tail = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
  std::memcpy(o + 8, &tail, 4);
}
