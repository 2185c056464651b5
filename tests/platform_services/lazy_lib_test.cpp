// Heavy libraries open on first use: not loaded while nothing has called them, loaded by the first
// call, and a library that cannot be found makes calls fail instead of crashing.
#include <gtest/gtest.h>
#include <link.h>

#include <string>

extern "C" {
#include <libavutil/log.h>
}
#include <fluidsynth.h>

#include "platform/lazy_lib.h"

namespace {

// Asks the dynamic linker which objects are mapped into the process right now, so the check
// bypasses the lazy loader and loads nothing itself.
bool Loaded(const char* stem) {
  struct Search {
    const char* stem;
    bool found;
  } search{stem, false};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // Matches a substring because the reported name may carry a folder and a version suffix.
        // The null test comes first, as a std::string must not be built from a null pointer.
        if (info->dlpi_name && std::string(info->dlpi_name).find(s->stem) != std::string::npos) s->found = true;
        // Zero keeps the walk going; any other value would end it early.
        return 0;
      },
      &search);
  return search.found;
}

TEST(LazyLibTest, MovieAndMidiLibrariesLoadOnFirstUse) {
  // These three must run before any call into the libraries, since a loaded library would stay
  // visible to Loaded.
  EXPECT_FALSE(Loaded("libavformat"));
  EXPECT_FALSE(Loaded("libavcodec"));
  EXPECT_FALSE(Loaded("libfluidsynth"));

  av_log_set_level(AV_LOG_QUIET);
  EXPECT_TRUE(Loaded("libavutil"));
  // Opening one library must not pull in the others.
  EXPECT_FALSE(Loaded("libavformat"));

  fluid_settings_t* settings = new_fluid_settings();
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(Loaded("libfluidsynth"));
  EXPECT_EQ(fluid_settings_setint(settings, "synth.polyphony", 16), FLUID_OK);
  delete_fluid_settings(settings);
}

TEST(LazyLibTest, AMissingLibraryOrSymbolGivesNull) {
  // The null pointer ends the list of candidates.
  const char* const kNames[] = {"libno-such-library-here.so.0", "libno-such-library-either.so", nullptr};
  ::testing::internal::CaptureStderr();
  void* missing = OpenLazyLibrary(kNames);
  // The null handle of the failed open goes straight in: a lookup on it has to answer null.
  EXPECT_EQ(LazySymbol(missing, "anything"), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(said.find("libno-such-library-here.so.0"), std::string::npos) << said;

  const char* const kLibc[] = {"libc.so.6", nullptr};
  void* libc = OpenLazyLibrary(kLibc);
  ASSERT_NE(libc, nullptr);
  EXPECT_NE(LazySymbol(libc, "strlen"), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LazySymbol(libc, "no_such_function_in_libc"), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no_such_function_in_libc"), std::string::npos);
}

}  // namespace
