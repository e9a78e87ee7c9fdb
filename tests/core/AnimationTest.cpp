// Which pictures play as an animation: runs of consecutive IDs of one size, or a whole pack
// named ANI...
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "session/Animation.h"
#include "session/CatalogueCommands.h"

using namespace quill;
using namespace quill::test;

TEST(AnimationTest, SequencesAreRunsOfConsecutiveIdsOfOneSizeOrAnAniPack) {
  Session s;
  EXPECT_TRUE(AnimationFrames(s, 1).empty());
  LoadSample(s);
  ChoosePack(s, 1);  // 0200 16x16, 0201 24x24, 0202 16x16, 0203 16x16, 0204 20x12
  EXPECT_TRUE(AnimationFrames(s, 1).empty());  // the next ID has another size
  EXPECT_EQ(AnimationFrames(s, 3), (std::vector<int>{3, 4}));
  EXPECT_EQ(AnimationFrames(s, 4), (std::vector<int>{3, 4}));
  EXPECT_TRUE(AnimationFrames(s, 5).empty());
  EXPECT_TRUE(AnimationFrames(s, 6).empty());  // the grid's last row lists no picture

  s.tabCaptions[1] = "ANI_SPINNER";  // every picture of such a pack, whatever its size
  EXPECT_EQ(AnimationFrames(s, 2), (std::vector<int>{1, 2, 3, 4, 5}));
}
