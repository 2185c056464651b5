// Host objects handed to scripts as validated handles.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "platform/handles.h"

namespace {

TEST(HandleTable, LiveHandlesResolveOthersGiveNull) {
  HandleTable<int> table;
  int a = 1, b = 2;
  uint32_t ha = table.Add(&a), hb = table.Add(&b);
  ASSERT_NE(ha, 0u);
  ASSERT_NE(hb, 0u);
  EXPECT_NE(ha, hb);
  // With the check below, this keeps a handle between 1 and INT32_MAX - 1, so its top bit is clear
  // and neither 0x7FFFFFFF nor 0xFFFFFFFF in the forged list can be a live one.
  EXPECT_LT(static_cast<int32_t>(ha), INT32_MAX);
  EXPECT_GT(static_cast<int32_t>(ha), 0);
  EXPECT_EQ(table.Get(ha), &a);
  EXPECT_EQ(table.Get(hb), &b);
  // Zero, forged slots and forged generations.
  for (uint32_t forged : {0u, 0xFFFFFFFFu, 0x7FFFFFFFu, ha ^ 0x10000u, ha + 0x10000u, hb + 1, 0xFFFFu, ha & 0xFFFFu})
    EXPECT_EQ(table.Get(forged), nullptr) << std::hex << forged;
  // Failed lookups leave the count at the two entries added.
  EXPECT_EQ(table.Count(), 2u);
}

TEST(HandleTable, StaleHandlesStayDeadAfterSlotReuse) {
  HandleTable<int> table;
  int a = 1, b = 2;
  uint32_t ha = table.Add(&a);
  EXPECT_EQ(table.Remove(ha), &a);
  EXPECT_EQ(table.Get(ha), nullptr);
  EXPECT_EQ(table.Remove(ha), nullptr);  // double remove
  uint32_t hb = table.Add(&b);           // same slot, new generation
  EXPECT_NE(hb, ha);
  EXPECT_EQ(table.Get(ha), nullptr);
  EXPECT_EQ(table.Remove(ha), nullptr);
  EXPECT_EQ(table.Get(hb), &b);
  // Many cycles through one slot never bring an old handle back to life while it is not current.
  std::set<uint32_t> seen = {ha, hb};
  // Frees the slot again; hb stays in seen, so a later repeat of its value is caught too.
  table.Remove(hb);
  for (int i = 0; i < 1000; i++) {
    uint32_t h = table.Add(&a);
    ASSERT_NE(h, 0u);
    // insert reports false for a value already in the set, so one repeated handle within the 1000
    // cycles fails the test.
    EXPECT_TRUE(seen.insert(h).second);
    table.Remove(h);
  }
}

TEST(HandleTable, ClearVisitsEveryLiveEntry) {
  HandleTable<int> table;
  int objects[5] = {};
  std::vector<uint32_t> handles;
  for (int& o : objects) handles.push_back(table.Add(&o));
  table.Remove(handles[2]);
  std::set<int*> visited;
  table.Clear([&](uint32_t h, int* o) {
    EXPECT_NE(h, 0u);
    visited.insert(o);
  });
  EXPECT_EQ(visited.size(), 4u);
  EXPECT_EQ(visited.count(&objects[2]), 0u);
  EXPECT_EQ(table.Count(), 0u);
  for (uint32_t h : handles) EXPECT_EQ(table.Get(h), nullptr);
}

TEST(HandleTable, FullTableRefuses) {
  HandleTable<int> table;
  int x = 0;
  uint32_t last = 0;
  // The same pointer goes in over and over; Add returns 0 once the table is full, which ends the
  // loop.
  for (;;) {
    uint32_t h = table.Add(&x);
    if (!h) break;
    last = h;
    // Ends the test if the table never refuses; the capacity must thus lie between 60001 and
    // 69999.
    ASSERT_LT(table.Count(), 70000u);
  }
  EXPECT_GT(table.Count(), 60000u);
  EXPECT_EQ(table.Get(last), &x);
  table.Remove(last);
  EXPECT_NE(table.Add(&x), 0u);  // room again
}

}  // namespace
