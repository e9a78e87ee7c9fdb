// Every input kept under fuzz/regressions/<target>/ runs through its target cleanly (under the
// sanitizers in the second half of ./test).
#include <gtest/gtest.h>

#include <filesystem>

#include "Fixtures.h"
#include "FuzzTargets.h"

namespace fs = std::filesystem;

TEST(FuzzRegressions, EveryKeptInputRunsCleanly) {
  const fs::path root(QUILL_FUZZ_REGRESSIONS_DIR);
  ASSERT_TRUE(fs::is_directory(root));
  int replayed = 0;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    const auto target = quill::fuzz::TargetByName(folder.path().filename().string());
    ASSERT_NE(target, nullptr) << "no fuzz target named " << folder.path().filename();
    for (const auto& file : fs::directory_iterator(folder.path())) {
      const auto bytes = quill::test::ReadFile(file.path().string());
      SCOPED_TRACE(file.path().string());
      target(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  EXPECT_GT(replayed, 0);
}
