// The choice of the blit rows' SIMD level: once at start, again only when a test or benchmark asks.
#include "graphics/blit/rows/blit_rows.h"

#include "graphics/blit/rows/level_rows.h"
#include "platform/cpu.h"

namespace {

// Every level's table, lowest first, in the order of BlitSimdLevel.
const BlitRows* const kLevelRows[] = {&kPortableBlitRows, &kSse2BlitRows, &kSsse3BlitRows, &kAvx2BlitRows,
                                      &kAvx512BlitRows};

// A null level_row leaves *row as it was, so the row of a lower level stays in force.
template <class Fn>
void TakeRow(Fn* row, Fn level_row) {
  if (level_row) *row = level_row;
}

// Stacks the tables from the lowest level up, so the highest level that has a row supplies it. For
// kSse2, three rows come from kSse2BlitRows and the other four stay portable.
BlitRows RowsOfLevel(BlitSimdLevel level) {
  BlitRows rows = kPortableBlitRows;
  for (int i = 1; i <= static_cast<int>(level); ++i) {
    const BlitRows& up = *kLevelRows[i];
    TakeRow(&rows.source_alpha_32_to_32, up.source_alpha_32_to_32);
    TakeRow(&rows.source_alpha_32_to_24, up.source_alpha_32_to_24);
    TakeRow(&rows.source_alpha_blitter_32_to_24, up.source_alpha_blitter_32_to_24);
    TakeRow(&rows.overlay_alpha_32_to_24, up.overlay_alpha_32_to_24);
    TakeRow(&rows.gather_32, up.gather_32);
    TakeRow(&rows.arithmetic_32_to_32, up.arithmetic_32_to_32);
    TakeRow(&rows.rule_soft_32_to_32, up.rule_soft_32_to_32);
  }
  return rows;
}

}  // namespace

BlitSimdLevel BestBlitSimdLevel() {
  // Tests run from the highest level down, since the first match wins; AVX-512 needs both
  // features.
  if (CpuHasAvx2() && CpuHasAvx512Ifma()) return BlitSimdLevel::kAvx512;
  if (CpuHasAvx2()) return BlitSimdLevel::kAvx2;
  if (CpuHasSsse3()) return BlitSimdLevel::kSsse3;
  if (CpuHasSse2()) return BlitSimdLevel::kSse2;
  return BlitSimdLevel::kPortable;
}

void SetBlitSimdLevel(BlitSimdLevel level) {
  const BlitSimdLevel best = BestBlitSimdLevel();
  // A level above the processor's best is cut down to it, as its instructions could not run.
  g_blit_rows = RowsOfLevel(level < best ? level : best);
}

// Filled during static initialization, so static initializers in other files must not count on its
// rows.
BlitRows g_blit_rows = RowsOfLevel(BestBlitSimdLevel());
