// Shared set-up of the sprite tests: a fresh pool, math tables, planes made in slots, and a
// current script context so that builtins can report bad addresses.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics/core/math_tables.h"
#include "graphics/core/page.h"
#include "graphics/core/plane.h"
#include "graphics/sprite/sprite.h"
#include "platform/arena.h"
#include "script/vm/context.h"
#include "script/vm/vm_state.h"
#include "core/config.h"
#include "tests/support/builtin_call.h"

// Gives each sprite test the same starting state and the helpers to build a scene in it. SetUp
// empties the plane slots, resets the sprite and drawing globals, empties the sprite pool and
// makes ctx_ the current script context, so nothing carries over from the test before. Planes
// belong to their slots and script blocks to blocks_, and TearDown releases both, so a test frees
// neither. New sprites start with kSpriteAlwaysRedraw; a test of incremental drawing sets the
// default flags to 0 first.
class SpriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ArenaInit());
    // A static initialiser runs once per process, so later tests reuse the tables instead of
    // building them again.
    static bool tables = BuildMathTables() == 1;
    ASSERT_TRUE(tables);
    for (int i = 0; i < kPlaneSlots; ++i) ReplaceSlotPlane(static_cast<uint32_t>(i), nullptr);
    for (auto& slot : g_plane_table) slot.attached = nullptr;
    g_active_page = 0;
    g_multithreading = 0;
    g_smoothing = 0;
    g_sprite_background = 0;
    g_sprite_background_origin = POINT{0, 0};
    g_sprite_changed_rect = RECT{0, 0, 0, 0};
    SetSpriteDefaultFlags(kSpriteAlwaysRedraw);
    ASSERT_EQ(InitSprites(-1), 1);
    ClearDirtyRects();
    ctx_ = ScriptContext{};
    g_current_context = &ctx_;
    g_stop_flag = 0;
  }
  void TearDown() override {
    InitSprites(-1);
    for (VmAddr a : blocks_) ArenaFree(a);
    for (int i = 0; i < kPlaneSlots; ++i) ReplaceSlotPlane(static_cast<uint32_t>(i), nullptr);
    // ctx_ is a member of this fixture, so the global must let go of it before the object is
    // destroyed.
    g_current_context = nullptr;
    g_stop_flag = 0;
    g_smoothing = 0;
  }

  // A plane in a slot, every pixel set by f(x, y) (32-bit planes).
  template <class F>
  Plane* MakePlane(int slot, int w, int h, F f) {
    Plane* p = NewPlane(w, h, 32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t v = f(x, y);
        std::memcpy(GetPixelAddressUnchecked(p, x, y), &v, 4);
      }
    // The returned pointer is good only until this slot is given another plane or TearDown empties
    // it.
    ReplaceSlotPlane(static_cast<uint32_t>(slot), p);
    return p;
  }
  Plane* MakePlane(int slot, int w, int h) {
    return MakePlane(slot, w, h, [](int, int) { return 0u; });
  }
  static uint32_t PixelAt(const Plane* p, int x, int y) {
    uint32_t v;
    std::memcpy(&v, GetPixelAddressUnchecked(p, x, y), 4);
    return v;
  }

  static Sprite* Set(int layer, int x, int y, int slot, const RECT* src = nullptr, int kind = 2) {
    return SetSprite(static_cast<uint8_t>(layer), static_cast<uint8_t>(kind), x, y, slot, src, nullptr);
  }
  static std::vector<Sprite*> Layer(int layer) {
    // The buffer has room for the whole pool, so one layer holding every sprite is still listed in
    // full.
    Sprite* out[kSpritePoolSize];
    int n = GetLayerSprites(layer, out, kSpritePoolSize);
    return std::vector<Sprite*>(out, out + n);
  }
  // Null becomes 0, the value that ends a list in the records.
  static VmAddr Addr(const void* record) { return record ? VmAddrOf(record) : 0; }

  // A zero-filled script block freed after the test, optionally holding a record.
  template <class T>
  VmAddr Rec(const T& record) {
    VmAddr a = ArenaAlloc(sizeof(T));
    std::memcpy(VmHost(a), &record, sizeof(T));
    blocks_.push_back(a);
    return a;
  }
  int32_t Call(int32_t (*handler)(int32_t*), const std::vector<int32_t>& words) {
    return test_support::CallOnScriptStack(handler, words);
  }
  bool Faulted() { return test_support::TakeBadAddressStop(ctx_); }

  ScriptContext ctx_{};
  std::vector<VmAddr> blocks_;
};
