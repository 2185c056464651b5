// Shared fixture of the file-layer tests: a fresh temporary folder as the current directory, and
// helpers to lay out loose files and archives in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/archive_writer.h"
#include "fs/exp_file.h"
#include "fs/fast_file.h"
#include "fs/file_error.h"
#include "fs/file_system_config.h"
#include "fs/pack_handle.h"
#include "platform/path.h"
#include "tests/support/scratch_dir.h"

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The text a level-2 message with one %s gets.
inline std::string FileMessage(const char* format, const std::string& path) {
  char buf[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buf, sizeof buf, format, path.c_str());
#pragma GCC diagnostic pop
  return buf;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_file_system_ = g_file_system;
    g_file_system = 1;
    ClearLastFileError();
  }
  void TearDown() override {
    CloseAllPackHandles();
    g_file_system = saved_file_system_;
    std::filesystem::current_path(old_cwd_);
    InvalidatePathCache();
  }

  // host_rel: a host path relative to the folder (UTF-8).
  void WriteHostFile(const std::string& host_rel, const std::vector<uint8_t>& bytes) {
    std::filesystem::path p = std::filesystem::path(dir_) / host_rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    InvalidatePathCache();
  }
  std::vector<uint8_t> ReadHostFile(const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // An archive at the host path made of (Shift_JIS name, content) members.
  void WriteArchiveFile(const std::string& host_rel, const std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<ArchiveInput> inputs;
    for (const auto& [name, content] : members) inputs.push_back({name, "", Bytes(content)});
    std::filesystem::path p = std::filesystem::path(dir_) / host_rel;
    std::filesystem::create_directories(p.parent_path());
    std::string error;
    ASSERT_EQ(WriteArchive(p.c_str(), &inputs, &error), 1) << error;
    InvalidatePathCache();
  }
  // The whole content of an engine path through the fast-file layer, or nullopt when it fails.
  std::optional<std::string> ReadFast(const std::string& path) {
    FastFile* f = OpenFastFile(path.c_str());
    if (!f) return std::nullopt;
    std::string out;
    char buf[7];  // small on purpose: many reads across the member
    uint32_t got = 0;
    while (ReadFastFile(f, buf, sizeof buf, &got) && got > 0) out.append(buf, got);
    CloseFastFile(f);
    return out;
  }
  std::optional<std::string> ReadExp(const std::string& path) {
    ExpFile* f = OpenExpFile(path.c_str());
    if (!f) return std::nullopt;
    std::string out(static_cast<size_t>(GetExpFileSize(f)), '\0');
    uint32_t got = 0;
    EXPECT_EQ(ReadExpFile(f, out.data(), static_cast<int>(out.size()), &got), 1);
    EXPECT_EQ(got, out.size());
    CloseExpFile(f);
    return out;
  }

  test_support::ScratchDir scratch_{"fs_test"};
  std::string dir_ = scratch_.path().string();
  std::filesystem::path old_cwd_;
  int saved_file_system_ = 1;
};
