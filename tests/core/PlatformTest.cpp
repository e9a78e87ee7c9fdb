// The byte search that stands in for memmem where the C library has none, and UTF-8 paths.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Fixtures.h"
#include "base/Platform.h"

using namespace quill;
using namespace quill::test;

TEST(Platform, ByteSearchFindsTheFirstWholeMatch) {
  struct Case {
    std::string hay, needle;
    std::ptrdiff_t at;  // -1: not found
  };
  const Case cases[] = {
      {"abcabc", "abc", 0}, {"xxabc", "abc", 2},  // at the very end
      {"xxab", "abc", -1},                        // only a prefix at the end
      {"aaab", "aab", 1},                         // a false start on the first byte
      {"abab", "b", 1},     {std::string("a\0b\0c", 5), std::string("\0c", 2), 3},
      {"ab", "abc", -1},  // needle longer than hay
      {"", "a", -1},        {"abc", "", 0},
  };
  for (const Case& c : cases) {
    const auto* hay = reinterpret_cast<const std::uint8_t*>(c.hay.data());
    const auto* needle = reinterpret_cast<const std::uint8_t*>(c.needle.data());
    for (auto* find : {&PortableFindBytes, &FindBytes}) {
      const std::uint8_t* hit = find(hay, c.hay.size(), needle, c.needle.size());
      EXPECT_EQ(hit == nullptr ? -1 : hit - hay, c.at) << c.hay << " / " << c.needle;
    }
  }
}

TEST(Platform, PathsRoundTripUtf8) {
  TempDir dir;
  const std::string name = "\u00e4\u03a9\u20ac-\U0001F600";
  const std::filesystem::path path = PathFromUtf8(dir.File(name));
  std::filesystem::create_directory(path);
  ASSERT_TRUE(std::filesystem::is_directory(path));
  EXPECT_EQ(Utf8FromPath(path.filename()), name);
  EXPECT_TRUE(path.filename() == std::filesystem::path(u8"\u00e4\u03a9\u20ac-\U0001F600"));
}
