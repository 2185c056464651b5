// A run-time error names the script file, line and function where it happened: on stderr under
// scriptc --run and the headless engine, and in Debug Output. The box's own text is unchanged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/headless_engine.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::ReadFile;
using test_support::WriteFile;

// The box's message as UTF-8 bytes, starting with a full-width zero. The rows of kCases spell the
// same text out again in their expected lines, so a change of wording has to be made in both
// places.
const char kDivide[] = "０で除算しました";
const char kBadAddress[] = "不正なメモリアドレスを参照しました";

// gtest builds a new fixture object for each test, so files one test writes under dir_ are reached
// through that test's own ScratchDir member.
class ErrorPlace : public ::testing::Test {
 protected:
  test_support::ScratchDir scratch_{"error_place"};
  // Must stay declared after scratch_: members are initialised in declaration order, and this one
  // reads scratch_.
  fs::path dir_ = scratch_.path();
};

// One script that must stop with a run-time error, and the line it must print. The long loops fail
// late on purpose, after many good passes: in spin() the divisor 60000 - i reaches 0 at i = 60000,
// well below the bound of 100000; in walk() p becomes address 8 at i = 150000; and op becomes 4321
// at k = 2500. Lowering those numbers could make the failure come before the loop is machine code,
// and the case would no longer test that.
struct PlaceCase {
  const char* what;
  const char* main_c;    // the start script
  // When set, it is written as helper.h beside main.c, and lines inside it count from its own
  // first line: the store in poke() is helper.h(3), wherever main.c includes it.
  const char* helper_h;  // an included file, or null
  const char* expected;  // the place line on stderr (UTF-8)
};

// Line numbers below count from 1 at the script's first line.
const PlaceCase kCases[] = {
    {"division in a function",
     "#include \"builtins.h\"\n"
     "int ratio(int a, int b) {\n"
     "  int q;\n"
     "  q = a / b;\n"
     "  return q;\n"
     "}\n"
     "int main() {\n"
     "  return ratio(1, 0);\n"
     "}\n",
     nullptr, "main.c(4) : ratio() : ０で除算しました"},
    {"a store through a null pointer in an included file",
     "#include \"builtins.h\"\n"
     "#include \"helper.h\"\n"
     "int main() {\n"
     "  poke(0);\n"
     "  return 0;\n"
     "}\n",
     "void poke(int* p) {\n"
     "  log_out(\"poking\");\n"
     "  *p = 1;\n"
     "}\n",
     "helper.h(3) : poke() : 不正なメモリアドレスを参照しました"},
    {"a builtin given a bad pointer names the call",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int n;\n"
     "  n = 1;\n"
     "  log_out((char*)16);\n"
     "  return n;\n"
     "}\n",
     nullptr, "main.c(5) : main() : 不正なメモリアドレスを参照しました"},
    {"a builtin called with the wrong count of arguments",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  int n;\n"
     "  n = strlen(\"abc\", 5);\n"
     "  return n;\n"
     "}\n",
     nullptr, "main.c(4) : main() : strlen - 引数の数が違います。"},
    {"the step of a for loop (on a line of its own), run long enough to be machine code",
     "#include \"builtins.h\"\n"
     "int spin() {\n"
     "  int i, s;\n"
     "  s = 0;\n"
     "  for (i = 0; i < 100000;\n"
     "       i = i + 1 + 0 * (5 / (60000 - i))) {\n"
     "    s = s + i;\n"
     "  }\n"
     "  return s;\n"
     "}\n"
     "int main() {\n"
     "  return spin();\n"
     "}\n",
     nullptr, "main.c(6) : spin() : ０で除算しました"},
    {"a hot loop's body, run long enough to be machine code",
     "#include \"builtins.h\"\n"
     "int table[4];\n"
     "int walk() {\n"
     "  int i, s, *p;\n"
     "  s = 0;\n"
     "  for (i = 0; i < 200000; i++) {\n"
     "    p = i < 150000 ? table : (int*)8;\n"
     "    s = s + *p;\n"
     "  }\n"
     "  return s;\n"
     "}\n"
     "int main() {\n"
     "  return walk();\n"
     "}\n",
     nullptr, "main.c(8) : walk() : 不正なメモリアドレスを参照しました"},
    {"a script thread",
     "#include \"builtins.h\"\n"
     "int zero;\n"
     "void worker(int n) {\n"
     "  log_out(\"worker %d\", n);\n"
     "  log_out(\"%d\", n % zero);\n"
     "}\n"
     "int main() {\n"
     "  thd_begin(worker, 7, 0, 0);\n"
     "  while (1) sleep(10);\n"
     "  return 0;\n"
     "}\n",
     nullptr, "main.c(5) : worker() : ０で除算しました"},
    // Code left for an address outside it: the call through the wrong function pointer is the place.
    {"a function pointer holding a number",
     "#include \"builtins.h\"\n"
     "int (*handler)();\n"
     "int main() {\n"
     "  handler = 12345;\n"
     "  log_out(\"calling\");\n"
     "  return (*handler)(3);\n"
     "}\n",
     nullptr, "main.c(6) : main() : 不正なメモリアドレスを参照しました"},
    {"a function pointer to a data array",
     "#include \"builtins.h\"\n"
     "int table[4];\n"
     "int (*handler)();\n"
     "int main() {\n"
     "  handler = table;\n"
     "  return (*handler)(3);\n"
     "}\n",
     nullptr, "main.c(6) : main() : 不正なメモリアドレスを参照しました"},
    {"a function pointer gone wrong in a loop run long enough to be machine code",
     "#include \"builtins.h\"\n"
     "int twice(int x) { return x * 2; }\n"
     "int (*op)();\n"
     "int main() {\n"
     "  int k, s;\n"
     "  op = twice;\n"
     "  for (k = 0; k < 3000; k++) {\n"
     "    if (k == 2500) op = 4321;\n"
     "    s = s + (*op)(k);\n"
     "  }\n"
     "  return s;\n"
     "}\n",
     nullptr, "main.c(9) : main() : 不正なメモリアドレスを参照しました"},
    // No place is known: the line says what went out of the code.
    {"a return address overwritten by a local array",
     "#include \"builtins.h\"\n"
     "void fill(int n) {\n"
     "  int a[4];\n"
     "  int i;\n"
     "  for (i = 0; i < n; i++) a[i] = 0x7777;\n"
     "}\n"
     "int main() {\n"
     "  fill(12);\n"
     "  return 0;\n"
     "}\n",
     nullptr,
     "不正なメモリアドレスを参照しました (a return went to address 0x7777, outside the script's code: a "
     "function's return address on the stack was overwritten, as by a local array written past its end)"},
    // A thread started at an address outside the code: the place is the thd_begin.
    {"a thread started at a wrong address",
     "#include \"builtins.h\"\n"
     "int main() {\n"
     "  thd_begin(12345, 0, 0, 0);\n"
     "  while (1) sleep(10);\n"
     "  return 0;\n"
     "}\n",
     nullptr,
     "main.c(3) : main() : 不正なメモリアドレスを参照しました (the function thd_begin was given is at address "
     "0x3039, outside the script's code)"},
    {"a thread started with a function's result instead of the function",
     "#include \"builtins.h\"\n"
     "int worker(int n) {\n"
     "  return 0;\n"
     "}\n"
     "int start() {\n"
     "  return thd_begin(worker(5), 7, 0, 0);\n"
     "}\n"
     "int main() {\n"
     "  start();\n"
     "  while (1) sleep(10);\n"
     "  return 0;\n"
     "}\n",
     nullptr,
     "main.c(6) : start() : 不正なメモリアドレスを参照しました (the function thd_begin was given is at address "
     "0x0, outside the script's code)"},
};

// Runs each row of kCases through scriptc in a separate process, since the error ends the run, and
// looks for the expected line in the captured stderr.
TEST_F(ErrorPlace, ScriptToolNamesFileLineAndFunction) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  for (const PlaceCase& c : kCases) {
    // Adds the case's description to a failure reported in this pass of the loop, which otherwise
    // would not show which script was running.
    SCOPED_TRACE(c.what);
    fs::path folder = dir_ / "tool";
    // Starts each case from an empty folder. Without this a helper.h from an earlier case would
    // remain, and copy_file would throw because builtins.h is already there.
    fs::remove_all(folder);
    fs::create_directories(folder);
    // The scripts include builtins.h in quotes, so a copy is put beside main.c.
    fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", folder / "builtins.h");
    WriteFile(folder / "main.c", c.main_c);
    if (c.helper_h) WriteFile(folder / "helper.h", c.helper_h);
    std::string cmd = tool + " --run " + (folder / "main.c").string() + " >" + (folder / "out.txt").string() + " 2>" +
                      (folder / "err.txt").string();
    int rc = std::system(cmd.c_str());
    // std::system returns a wait status, not an exit code, so WEXITSTATUS has meaning only once
    // WIFEXITED holds. A failure here ends the whole test, while the EXPECT checks below let the
    // remaining cases run.
    ASSERT_TRUE(WIFEXITED(rc));
    // 124 is the status expected of a run stopped by a script error; the headless engine test
    // expects the same number.
    EXPECT_EQ(WEXITSTATUS(rc), 124);
    std::string err = ReadFile(folder / "err.txt");
    // The added newline means the message must end its line, so an unexpected explanation in
    // brackets after it fails the case. Other lines, such as the box's own text, may stand before
    // or after.
    EXPECT_NE(err.find(std::string(c.expected) + "\n"), std::string::npos) << err;
  }
}

// The box's text stays what it was: the place is a line of its own beside it.
TEST_F(ErrorPlace, BoxTextIsUnchanged) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  // Relies on the division case staying first in kCases, because the text expected below names
  // main.c(4) and ratio().
  WriteFile(dir_ / "main.c", kCases[0].main_c);
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir_ / "builtins.h");
  std::string cmd = tool + " --run " + (dir_ / "main.c").string() + " >/dev/null 2>" + (dir_ / "err.txt").string();
  int rc = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(rc));
  // Compares the whole of stderr, unlike the search in the test above, so an extra line, a missing
  // one or a changed order fails: first the place, then the box's text.
  EXPECT_EQ(ReadFile(dir_ / "err.txt"),
            std::string("main.c(4) : ratio() : ") + kDivide + "\nERROR : Error: " + kDivide + "\n");
}

// A box of the network's thread (a connection refused) names the net_open that started it.
TEST_F(ErrorPlace, NetworkThreadBoxNamesTheNetOpen) {
  const std::string tool = std::string(ENGINE_BINARY_DIR) + "/bin/scriptc";
  if (!fs::exists(tool)) FAIL() << "scriptc is not built: the test's target depends on it";
  // A port bound but not listening refuses every connection, and nobody else can take it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed address leaves the port at 0, which asks the system to pick a free one at bind.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&at), size), 0);
  // Reads back the port that was picked. It is in network byte order, so ntohs converts it before
  // it is written into the script as a decimal number.
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size), 0);
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", dir_ / "builtins.h");
  WriteFile(dir_ / "configure.cfg", "[System]\r\nNet=1\r\n");
  WriteFile(dir_ / "main.c", "#include \"builtins.h\"\n"
                             "int connect_to(int port) {\n"
                             "  net_open(\"127.0.0.1\", port);\n"
                             "  while (net_state() == 2) sleep(5);\n"
                             "  return net_state();\n"
                             "}\n"
                             "int main() {\n"
                             "  return connect_to(" +
                                 std::to_string(ntohs(at.sin_port)) + ");\n"
                             "}\n");
  std::string cmd = tool + " --run " + (dir_ / "main.c").string() + " >/dev/null 2>" + (dir_ / "err.txt").string();
  int rc = std::system(cmd.c_str());
  // The socket stays open until the run is over, because closing it earlier would free the port
  // for another program to listen on.
  close(fd);
  ASSERT_TRUE(WIFEXITED(rc));
  // Unlike the script errors above, which exit with 124, the refused connection does not stop the
  // script: it runs on to its end and the status is 0.
  EXPECT_EQ(WEXITSTATUS(rc), 0);
  const std::string refused = "WSAECONNREFUSED 接続が拒否されました";
  EXPECT_EQ(ReadFile(dir_ / "err.txt"), "main.c(3) : connect_to() : " + refused + "\nERROR : Error: " + refused + "\n");
}

// The headless engine with DebugMode: the place once on stderr, and not again on stdout, which
// carries Debug Output's log_out lines (the place goes to the dialog's list only).
TEST_F(ErrorPlace, HeadlessEngineNamesFileLineAndFunction) {
  const fs::path engine = fs::path(ENGINE_BINARY_DIR) / "bin" / "engine";
  if (!fs::exists(engine)) FAIL() << "the engine is not built: the test's target depends on it";
  const fs::path game = dir_ / "game";
  fs::create_directories(game / "home");
  fs::create_directories(game / "scripts");
  // The copy takes the name placed, matching placed.cfg written beside it.
  fs::copy_file(engine, game / "placed");
  fs::copy_file(fs::path(ENGINE_SOURCE_DIR) / "scripts/include/builtins.h", game / "scripts" / "builtins.h");
  WriteFile(game / "placed.cfg",
            "[General]\r\nTitle=Placed\r\nFileSystem=3\r\nDebugMode=1\r\nMultiInstance=1\r\n"
            "[Script]\r\nLoad=scripts\\main.c\r\n");
  WriteFile(game / "scripts" / "main.c",
            "#include \"builtins.h\"\n"
            "int* nowhere;\n"
            "int read_it() {\n"
            "  return *nowhere;\n"
            "}\n"
            "int main() {\n"
            "  log_out(\"start\");\n"
            "  return read_it();\n"
            "}\n");
  const std::string out = (game / "out.txt").string(), err = (game / "err.txt").string();
  EXPECT_EQ(test_support::RunHeadlessEngine((game / "placed").string(), (game / "home").string(), out, err), 124);
  // The file appears with its folder and backslash, as the Load entry spells it, where scriptc
  // gives plain main.c.
  const std::string place = std::string("scripts\\main.c(4) : read_it() : ") + kBadAddress + "\n";
  const std::string err_text = ReadFile(err), out_text = ReadFile(out);
  const size_t at = err_text.find(place);
  EXPECT_NE(at, std::string::npos) << err_text;
  // Searches again from one past the first match, so a second copy of the place fails. If the
  // first search found nothing, at + 1 wraps to 0 and this check passes, leaving the check above
  // to report it.
  EXPECT_EQ(err_text.find(place, at + 1), std::string::npos) << err_text;
  // An exact match: the log_out line alone, so a place repeated on stdout would fail here.
  EXPECT_EQ(out_text, "start\n");
}

}  // namespace
