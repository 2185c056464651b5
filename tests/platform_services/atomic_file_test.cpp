#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "temp_dir.h"

namespace {

class AtomicFileTest : public TempDirTest {
 protected:
  size_t Entries() { return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_), {})); }
};

TEST_F(AtomicFileTest, ReplacesTheFileAndKeepsItsPermissions) {
  const std::string path = dir_ + "/save.dat";
  ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_TRUE(WriteFileAtomically(path, "new contents", 12));
  EXPECT_EQ(ReadFile("save.dat"), "new contents");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(), 1u);
  ASSERT_TRUE(WriteFileAtomically(path, nullptr, 0));  // an empty file is a valid result
  EXPECT_EQ(ReadFile("save.dat"), "");
}

TEST_F(AtomicFileTest, AbortAndFailuresLeaveTheOldFileAlone) {
  const std::string path = dir_ + "/save.dat";
  ASSERT_TRUE(WriteFileAtomically(path, "old", 3));
  AtomicFile file;
  ASSERT_TRUE(OpenAtomicFile(&file, path));
  std::fputs("half written", file.f);
  AbortAtomicFile(&file);
  EXPECT_EQ(ReadFile("save.dat"), "old");
  EXPECT_EQ(Entries(), 1u);
  // A folder that does not exist, and a target that is a folder.
  EXPECT_FALSE(WriteFileAtomically(dir_ + "/missing/save.dat", "x", 1));
  std::filesystem::create_directory(dir_ + "/folder");
  EXPECT_FALSE(WriteFileAtomically(dir_ + "/folder", "x", 1));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/folder"));
  EXPECT_EQ(Entries(), 2u);
  EXPECT_FALSE(CommitAtomicFile(&file));  // already finished
}

// Temporaries left by a process killed during a write: those of the file being written and older
// than this process go at its next write; a fresh one (a write in progress), other files'
// temporaries and look-alike names stay.
TEST_F(AtomicFileTest, StaleTemporariesOfTheSameFileAreRemovedAtTheNextWrite) {
  const char* stale[] = {".save.dat.Ab12Cd", ".save.dat.zzzzzz"};
  const char* kept[] = {".save.dat.Ab12C", ".save.dat.Ab12C!", ".other.dat.Ab12Cd", "save.dat.Ab12Cd",
                        ".save.dat.fresh1"};
  for (const char* name : stale) WriteFile(name, "half");
  for (const char* name : kept) WriteFile(name, "keep");
  const timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  for (const char* name : stale) ASSERT_EQ(utimes(Host(name).c_str(), old_times), 0);
  for (const char* name : kept) {
    if (std::string(name) != ".save.dat.fresh1") {
      ASSERT_EQ(utimes(Host(name).c_str(), old_times), 0);
    }
  }
  ASSERT_TRUE(WriteFileAtomically(Host("save.dat"), "new", 3));
  EXPECT_EQ(ReadFile("save.dat"), "new");
  for (const char* name : stale) EXPECT_FALSE(std::filesystem::exists(Host(name))) << name;
  for (const char* name : kept) EXPECT_TRUE(std::filesystem::exists(Host(name))) << name;
}

}  // namespace
