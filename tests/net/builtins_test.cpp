// The net_* handlers as the dispatcher calls them: argument words and script addresses.
#include "net/net.h"
#include "script/builtins/builtins_net.h"
#include "net_support.h"
#include "tests/builtins/support.h"

namespace {

using namespace net_test;
using bt::A;
using bt::Call;

class NetBuiltinTest : public NetTest {
 protected:
  void SetUp() override {
    bt::EnsureArena();
    NetTest::SetUp();
  }
};

TEST_F(NetBuiltinTest, ServerRoundTripThroughScriptMemory) {
  ASSERT_EQ(Call(bi_net_open, {0, 0}), 1);
  EXPECT_EQ(Call(bi_net_state, {}), 1);
  int fd = ConnectLoopback(NetServerPort());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == 0; }));

  VmAddr out = bt::Put("ping!");
  EXPECT_EQ(Call(bi_net_send, {0, A(out), 5}), 5);
  EXPECT_EQ(RecvExactly(fd, 5), "ping!");

  ASSERT_TRUE(SendAll(fd, "pong"));
  VmAddr in = bt::Buffer(16);
  int got = 0;
  EXPECT_TRUE(WaitFor([&] { return (got += Call(bi_net_recv, {0, A(in), 16})) >= 4; }));
  EXPECT_EQ(bt::Bytes(in, 4), "pong");

  EXPECT_EQ(Call(bi_net_close, {}), 1);
  EXPECT_EQ(Call(bi_net_state, {}), 0);
  CloseFd(fd);
  ArenaFree(out);
  ArenaFree(in);
}

TEST_F(NetBuiltinTest, BadScriptBuffersMoveNothing) {
  ASSERT_EQ(Call(bi_net_open, {0, 0}), 1);
  int fd = ConnectLoopback(NetServerPort());
  ASSERT_TRUE(WaitFor([] { return NetRecv(0, nullptr, 0) == 0; }));
  ASSERT_TRUE(SendAll(fd, "data"));
  VmAddr small = bt::Buffer(8);
  // Every case is refused as a bad address (0 outside a running script) before the rings are
  // touched: the whole size must lie in script memory, whatever the ring would take now.
  const struct {
    BuiltinHandler handler;
    int32_t address;
    int32_t size;
  } cases[] = {
      {bi_net_send, 0, 4},
      {bi_net_recv, 0, 4},
      {bi_net_send, 16, 4},
      {bi_net_recv, 16, 4},
      {bi_net_send, -4, 4},
      {bi_net_recv, -4, 4},
      {bi_net_send, A(small), 1 << 30},
      {bi_net_recv, A(small), 1 << 30},
  };
  for (const auto& c : cases) EXPECT_EQ(Call(c.handler, {0, c.address, c.size}), 0) << c.address << " " << c.size;
  EXPECT_TRUE(WaitFor([&] { return NetRecv(0, nullptr, 0) == 0; }));
  char buffer[8];
  EXPECT_EQ(RecvFromEngine(0, 4), "data");  // nothing was taken by the refused calls
  EXPECT_EQ(NetRecv(0, buffer, 8), 0);
  // Sizes below one need no buffer.
  EXPECT_EQ(Call(bi_net_send, {0, 0, 0}), 0);
  EXPECT_EQ(Call(bi_net_recv, {0, 0, -3}), -3);
  EXPECT_EQ(Call(bi_net_send, {0, 0, -7}), -7);
  EXPECT_EQ(Call(bi_net_send, {7, 0, 0}), -1);
  CloseFd(fd);
  ArenaFree(small);
}

TEST_F(NetBuiltinTest, HostStringsAreChecked) {
  // A host address that holds no string is refused without touching the network.
  EXPECT_EQ(Call(bi_net_open, {16, 80}), 0);
  EXPECT_EQ(Call(bi_net_state, {}), 0);
  // net_close with nothing open answers 1.
  EXPECT_EQ(Call(bi_net_close, {}), 1);
}

}  // namespace
