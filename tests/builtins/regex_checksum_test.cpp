#include "support.h"

namespace {

using namespace bt;

class RegexBuiltinTest : public BuiltinTest {
 protected:
  // The region as a script reads it: num_regs, then beg[i] / end[i] through the record's pointers.
  std::vector<std::pair<int, int>> Groups(VmAddr region) {
    std::vector<std::pair<int, int>> out;
    int n = Word(region + 4);
    VmAddr beg = static_cast<VmAddr>(Word(region + 8)), end = static_cast<VmAddr>(Word(region + 12));
    for (int i = 0; i < n; ++i) out.emplace_back(Word(beg + 4 * i), Word(end + 4 * i));
    return out;
  }
};

TEST_F(RegexBuiltinTest, ForwardAndBackwardSearchWithRegion) {
  int32_t re = Call(bi_reg_new, {A(Put("(\\d+)-(x)?"))});
  ASSERT_NE(re, 0);
  int32_t region = Call(bi_match_new, {});
  ASSERT_NE(region, 0);
  EXPECT_EQ(Word(region + 4), 0);
  VmAddr s = Put("ab 12- 345-x");
  const int len = 12;
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), len, 0, len, region}), 3);
  EXPECT_EQ(Groups(region), (std::vector<std::pair<int, int>>{{3, 6}, {3, 5}, {-1, -1}}));
  // Backward from the end finds the last position where a match starts ("5-x").
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), len, len, 0, region}), 9);
  EXPECT_EQ(Groups(region), (std::vector<std::pair<int, int>>{{9, 12}, {9, 10}, {11, 12}}));
  // Start beyond the length starts at the end; range 0 from 5 searches backward from 5.
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), len, 100, 100, region}), -1);
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), len, 5, 0, region}), 4);
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), len, 0, len, 0}), 3);  // no region
  // A match anchored at a position.
  EXPECT_EQ(Call(bi_reg_match, {re, A(s), len, 7, region}), 5);
  EXPECT_EQ(Call(bi_reg_match, {re, A(s), len, 6, region}), -1);
  EXPECT_EQ(Call(bi_match_clear, {region}), 1);
  EXPECT_EQ(Groups(region)[0], (std::pair<int, int>{-1, -1}));
  EXPECT_EQ(Call(bi_match_free, {region}), 1);
  EXPECT_EQ(Call(bi_reg_free, {re}), 1);
}

TEST_F(RegexBuiltinTest, ShiftJisCharactersAreWhole) {
  // "表" is 95 5C; its trail byte must not match a backslash or "\x5C" on its own.
  int32_t re = Call(bi_reg_new, {A(Put("\\\\"))});
  ASSERT_NE(re, 0);
  VmAddr s =
      Put("\x95\x5C"
          "a\\");
  EXPECT_EQ(Call(bi_reg_search, {re, A(s), 4, 0, 4, 0}), 3);
  Call(bi_reg_free, {re});
  re = Call(bi_reg_new, {A(Put("\x82\xA0+"))});  // "あ+"
  int32_t region = Call(bi_match_new, {});
  VmAddr t = Put("x\x82\xA0\x82\xA0y");
  EXPECT_EQ(Call(bi_reg_search, {re, A(t), 6, 0, 6, region}), 1);
  EXPECT_EQ(Groups(region)[0], (std::pair<int, int>{1, 5}));
  Call(bi_match_free, {region});
  Call(bi_reg_free, {re});
}

TEST_F(RegexBuiltinTest, ErrorsAreResultsNotCrashes) {
  for (const char* bad : {"(", "[a-", "*", "\\", "(?<n>a)\\k<m>"}) EXPECT_EQ(Call(bi_reg_new, {A(Put(bad))}), 0) << bad;
  EXPECT_EQ(Call(bi_reg_new, {0}), 0);
  int32_t re = Call(bi_reg_new, {A(Put("a"))});
  VmAddr s = Put("aaa");
  // Dead or made-up handles and regions are refused with the library's argument error.
  EXPECT_LT(Call(bi_reg_search, {9999, A(s), 3, 0, 3, 0}), -1);
  EXPECT_LT(Call(bi_reg_search, {re, A(s), 3, 0, 3, A(Buffer(20))}), -1);
  EXPECT_LT(Call(bi_reg_match, {re, A(s), 3, 0, 12345}), -1);
  EXPECT_EQ(Call(bi_reg_search, {re, 0x7FFFFFF0, 100, 0, 100, 0}), 0);  // string outside memory
  EXPECT_EQ(Call(bi_match_clear, {0}), 0);
  EXPECT_EQ(Call(bi_match_clear, {A(Buffer(20))}), 0);
  EXPECT_EQ(Call(bi_match_free, {A(Buffer(20))}), 0);
  int32_t region = Call(bi_match_new, {});
  EXPECT_EQ(Call(bi_match_free, {region}), 1);
  EXPECT_EQ(Call(bi_match_free, {region}), 0);
  EXPECT_EQ(Call(bi_reg_free, {re}), 1);
  EXPECT_LT(Call(bi_reg_search, {re, A(s), 3, 0, 3, 0}), -1);
  EXPECT_EQ(Call(bi_reg_free, {re}), 1);
}

class ChecksumBuiltinTest : public BuiltinTest {};

TEST_F(ChecksumBuiltinTest, Vectors) {
  struct Case {
    std::string data;
    uint32_t crc16, crc32;
  };
  const Case cases[] = {
      {"123456789", 0xFFFFD64Eu, 0xFC891918u},
      {"", 0xFFFF0000u, 0u},
      {"a", 0xFFFF0000u | (0x9D77u ^ 0xFFFFu), 0x19939B6Bu},
  };
  for (const Case& c : cases) {
    VmAddr p = Put(c.data);
    int n = static_cast<int>(c.data.size());
    EXPECT_EQ(static_cast<uint32_t>(Call(bi_crc16, {A(p), n})), c.crc16) << c.data;
    EXPECT_EQ(static_cast<uint32_t>(Call(bi_crc32, {A(p), n})), c.crc32) << c.data;
  }
  EXPECT_EQ(static_cast<uint32_t>(Call(bi_crc16, {0, -5})), 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t>(Call(bi_crc32, {0, 0})), 0u);
  EXPECT_EQ(Call(bi_crc32, {0x7FFFFFF0, 100}), 0);  // outside script memory: refused
}

}  // namespace
