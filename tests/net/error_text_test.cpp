/*
 * Checks the texts for socket error codes and the box that reports them. The texts come in
 * Shift-JIS and are converted to UTF-8 before they are compared with the literals here. The
 * reporting test sets the calling thread's last error, calls ReportNetError and reads the box
 * through BoxRecorder, once with g_error at 1 and once at 0.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "net/net_errors.h"
#include "net_support.h"
#include "platform/encoding.h"
#include "platform/socket.h"
#include "core/config.h"

namespace {

using net_test::BoxRecorder;

// The unlisted codes probe the edges of the table: 10072 and 10090 bound the gap between 10071 and
// 10091, and 11005 is one past the last entry.
TEST(NetErrorText, KnownAndUnknownCodes) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {10004, "WSAEINTR 中止命令により中断しました"},
      {10035, "WSAEWOULDBLOCK 操作がブロックされます"},
      {10048, "WSAEADDRINUSE アドレスがすでに使用中です"},
      {10054, "WSAECONNRESET ピア側での接続がリセットされました"},
      {10061, "WSAECONNREFUSED 接続が拒否されました"},
      {10071, "WSAEREMOTE パス中の遠隔レベルが過剰です"},
      {10091, "WSASYSNOTREADY アプリケーションがWinsock.DLLでサポートできません"},
      {10093, "WSANOTINITIALISED Winsockが初期化されていません"},
      {11001, "WSAHOST_NOT_FOUND ホストが見つかりません"},
      {11004, "WSANO_DATA 見つかりません"},
      // Not in the table.
      {0, "未定義エラー"},
      {10072, "未定義エラー"},
      {10090, "未定義エラー"},
      {11005, "未定義エラー"},
      {-1, "未定義エラー"},
  };
  for (const auto& c : cases) EXPECT_EQ(SjisToUtf8(NetErrorText(c.code)), c.text) << c.code;
}

TEST(NetErrorText, EveryListedCodeHasItsOwnNamedText) {
  // The 50 codes of the table: each text starts with its own name, and no two share one.
  const int codes[] = {10004, 10009, 10013, 10014, 10022, 10024, 10035, 10036, 10037, 10038, 10039, 10040, 10041,
                       10042, 10043, 10044, 10045, 10046, 10047, 10048, 10049, 10050, 10051, 10052, 10053, 10054,
                       10055, 10056, 10057, 10058, 10059, 10060, 10061, 10062, 10063, 10064, 10065, 10066, 10067,
                       10068, 10069, 10070, 10071, 10091, 10092, 10093, 11001, 11002, 11003, 11004};
  std::set<std::string> seen;
  for (int code : codes) {
    std::string text = SjisToUtf8(NetErrorText(code));
    // A search from position 0 backwards can match only at the start. A code missing from the
    // table fails here, since the fallback text has no such prefix.
    EXPECT_EQ(text.rfind("WSA", 0), 0u) << code;
    EXPECT_NE(text.back(), '.') << code;
    EXPECT_TRUE(seen.insert(text).second) << code;
  }
}

TEST(NetErrorText, ReportShowsTheThreadsLastErrorByTheErrorLevel) {
  int saved = g_error;
  for (int level : {1, 0}) {
    g_error = level;
    BoxRecorder boxes;
    SetSocketLastError(10061);
    ReportNetError();
    if (level) {
      // No wait is needed: the hook has to run before ReportNetError returns. The assertion also
      // guards the index below.
      ASSERT_EQ(boxes.Texts().size(), 1u);
      EXPECT_EQ(boxes.Texts()[0], "WSAECONNREFUSED 接続が拒否されました");
    } else {
      EXPECT_TRUE(boxes.Texts().empty());
    }
  }
  g_error = saved;
}

}  // namespace
