/*
 * Checks the table that turns text ids into names, the menu tree built from linked lists in an
 * image, and the reordering of long patch lines. The table tests load text from memory and look it
 * up by id. The tree tests go through a Session: OpenMenuTree needs an image, either given by path
 * or loaded before, and fills menuTree, from which ShowMenuItem then writes menuDetails. Damaged
 * images are built by hand to show that the walk ends.
 */
#include <gtest/gtest.h>

#include "Fixtures.h"
#include "base/Error.h"
#include "menu/MenuTree.h"
#include "patch/PatchLines.h"
#include "session/MenuCommands.h"

using namespace quill;
using namespace quill::test;

// The id is read as hex from the third to the sixth character and the text starts at the ninth,
// whatever stands between. Reading the id stops at the first character that is not a hex digit, so
// 12G4 gives 0x12.
TEST(LanguageTable, LinesAtFixedPositions) {
  struct Case {
    const char* line;
    std::uint32_t id;
    const char* text;
  };
  const Case cases[] = {
      {"0x01F4: Settings", 500, "Settings"},
      {"0x01f4: Settings", 500, "Settings"},
      {"ID12G4  Extras", 0x12, "Extras"},
      {"xx000A", 10, ""},
      {"", 0, ""},
      {"0x2710  Last", 10000, "Last"},
      {"0x0007: two  blanks ", 7, "two  blanks "},
  };
  for (const Case& c : cases) {
    LanguageTable t;
    // The first line gives id 0 a text, so the empty line's case shows that a blank line counts as
    // id 0 with no text and replaces "zero".
    t.LoadFromBuffer(std::string("0x0000: zero\n") + c.line + "\n");
    EXPECT_EQ(t.LanguageText(c.id), c.text) << c.line;
  }
}

TEST(LanguageTable, LineEndsEndMarkLaterLinesAndKeptEntries) {
  LanguageTable t;
  // A carriage return is dropped even in the middle of a line, and the later of two lines with one
  // id wins. 0x2711 is 10001, one past the highest id kept, so its line is ignored and looking it
  // up gives an empty text.
  t.LoadFromBuffer(
      std::string("0x0001: one\r\n0x0002: t\rwo\n0x0001: uno\n0x2711: too high\n"
                  "0x0003: last without break"));
  EXPECT_EQ(t.LanguageText(1), "uno");
  EXPECT_EQ(t.LanguageText(2), "two");
  EXPECT_EQ(t.LanguageText(3), "last without break");
  EXPECT_EQ(t.LanguageText(0x2711), "");
  EXPECT_EQ(t.LanguageText(0x6FFFFFFF), "");
  // The literal is split after \x1A because a hex escape takes in all hex digits that follow, and
  // would swallow the 0 of 0x0005.
  t.LoadFromBuffer(
      std::string("0x0004: four\n\x1A"
                  "0x0005: after the mark\n"));
  EXPECT_EQ(t.LanguageText(4), "four");
  EXPECT_EQ(t.LanguageText(5), "");
  EXPECT_EQ(t.LanguageText(1), "uno");                       // not named by the second file
  // The length is given because the bytes contain a zero, at which a plain C string would end.
  t.LoadFromBuffer(std::string("\xFF\x00\x01\x02\xFE", 5));  // binary bytes: no crash
  EXPECT_THROW(t.LoadLanguagePack("/nonexistent-folder/pack.txt"), QuillError);
  // A failed load leaves the earlier entries in place.
  EXPECT_EQ(t.LanguageText(4), "four");
}

TEST(MenuTree, SampleTreeAndDetails) {
  Session s;
  TempDir dir;
  WriteFile(dir.File("demo.raw"), SampleBytes());
  const std::string pack = sample::BuildSampleLanguagePack();
  WriteFile(dir.File("pack.txt"), std::vector<std::uint8_t>(pack.begin(), pack.end()));
  ASSERT_TRUE(MenuNeedsImage(s));
  OpenMenuTree(s, dir.File("demo.raw"), dir.File("pack.txt"));
  EXPECT_FALSE(MenuNeedsImage(s));
  // Nodes lie in one flat list. Entry 0 is the root, and children holds indexes into that same
  // list.
  const auto& nodes = s.menuTree.Nodes();
  ASSERT_FALSE(nodes.empty());
  std::vector<std::string> top;
  for (int c : nodes[0].children) top.push_back(nodes[c].caption);
  // The nameless item's sub-item (Extras) goes under the list's parent, the root.
  EXPECT_EQ(top,
            (std::vector<std::string>{"Messages", "Settings", "Extras", "Games", "Organizer"}));
  const MenuNode& messages = nodes[nodes[0].children[0]];
  ASSERT_EQ(messages.children.size(), 3u);
  EXPECT_EQ(nodes[messages.children[2]].caption, "Templates");
  EXPECT_EQ(nodes[nodes[messages.children[2]].children[0]].caption, "Greeting");
  EXPECT_TRUE(nodes[nodes[0].children[3]].children.empty());  // flag 2: not walked

  const int settings = nodes[0].children[1];
  ShowMenuItem(s, settings);
  // Icon numbers and the unk value are padded to four places with blanks, so 0x12 reads "0x  12",
  // while types, hot keys and addresses are padded with zeros.
  EXPECT_EQ(s.menuDetails,
            (std::vector<std::string>{"Name :Settings", "Item type :0x05", "HotKeyID :0x0041",
                                      "PROC :0xA0B00100", "Item Desc :0x440FD030", "Have SubItems",
                                      "unk :0x  12", "unSelected Icon   :0x A3B",
                                      "Selected Icon   :0x A3C", "Inform: Phone settings"}));
  ShowMenuItem(s, 0);  // the root leaves the details alone
  EXPECT_EQ(s.menuDetails[0], "Name :Settings");
  const int games = nodes[0].children[3];
  ShowMenuItem(s, games);
  EXPECT_EQ(
      s.menuDetails,
      (std::vector<std::string>{
          "Name :Games", "Item type :0x06", "HotKeyID :0x0043", "PROC :0xA0B00300",
          "Item Desc :0x440FD090", "Unknown : Fun", "Have SubItems", "unSelected Icon   :0x  30",
          "Selected Icon   :0x  31", "Inform: Play a game", "UnAvailable: No games installed"}));
  const int sound = nodes[settings].children[0];
  ShowMenuItem(s, sound);
  EXPECT_EQ(s.menuDetails.back(), "8_Unk: Ring tones");
  EXPECT_EQ(s.menuDetails[s.menuDetails.size() - 2], "Selected Icon   :0x B01");

  // Pressing "Open" again rebuilds the same tree.
  const std::size_t count = nodes.size();
  // Without an image path the image already in the session is used again.
  OpenMenuTree(s, std::nullopt, dir.File("pack.txt"));
  EXPECT_EQ(s.menuTree.Nodes().size(), count);
}

TEST(MenuTree, DamagedListsStop) {
  // Address of the first hand-made record. The cases fill in two leading bytes, the name's text id
  // at +12 and the sub-list's address at +24. Expected node counts include the root, so an empty
  // list gives 1.
  constexpr std::uint32_t R = 0x44010000;
  struct Case {
    const char* what;
    void (*build)(sample::ImageWriter&);
    std::size_t nodes;
  };
  const Case cases[] = {
      {"empty list", [](sample::ImageWriter&) {}, 1},
      {"loop back to itself",
       [](sample::ImageWriter& w) {
         w.U32(MainMenuList, R);
         w.U8(R, 1);
         w.U8(R + 1, 1);
         w.U32(R + 12, 1);
         // The item's sub-list is the list that holds the item. It is added once and the list is
         // not entered again: root and item make 2.
         w.U32(R + 24, MainMenuList);
       },
       2},
      {"list outside the region",
       [](sample::ImageWriter& w) {
         w.U32(MainMenuList, R);
         w.U8(R, 1);
         w.U8(R + 1, 1);
         w.U32(R + 12, 1);
         // The item itself is readable and stays, without children. In the next case the record is
         // unreadable, so only the root is left.
         w.U32(R + 24, 0x90000000);
       },
       2},
      {"record outside the region", [](sample::ImageWriter& w) { w.U32(MainMenuList, 0x10); }, 1},
      {"wide and deep sharing",
       [](sample::ImageWriter& w) {
         // 64 levels, each a list of 50 entries naming the next level's item: bounded by MaxNodes.
         for (std::uint32_t d = 0; d < 64; ++d) {
           // Adding 0x1000 to this level's list gives the next level's list, which the item names
           // as its sub-list. Unbounded, the levels would hold 50, 2,500, 125,000 nodes and so on.
           const std::uint32_t item = R + 0x1000 * d, list = R + 0x1000 * d + 0x100;
           w.U8(item, 1);
           w.U8(item + 1, 1);
           w.U32(item + 12, d);
           w.U32(item + 24, list + 0x1000);
           for (std::uint32_t k = 0; k < 50; ++k) w.U32(list + 4 * k, item);
         }
         for (std::uint32_t k = 0; k < 50; ++k) w.U32(MainMenuList + 4 * k, R);
       },
       MenuTree::MaxNodes},
      {"nameless items sharing their sub-lists",
       [](sample::ImageWriter& w) {
         // 64 levels, each a list of two entries naming one nameless item whose sub-list is the
         // next level: 2^64 visits without a bound on visits, and no node is ever added.
         for (std::uint32_t d = 0; d < 64; ++d) {
           // The item takes the first half of each 0x100 block and its list the second, so levels
           // do not overlap.
           const std::uint32_t item = R + 0x100 * d, list = R + 0x100 * d + 0x80;
           w.U8(item, 1);
           w.U8(item + 1, 1);
           w.U32(item + 12, NoTextId);
           w.U32(item + 24, list + 0x100);
           w.U32(list, item);
           w.U32(list + 4, item);
         }
         w.U32(MainMenuList, R);
         w.U32(MainMenuList + 4, R);
       },
       1},
  };
  for (const Case& c : cases) {
    sample::ImageWriter w = HandImage(0x100000);
    c.build(w);
    Session s;
    Load(s, w);
    OpenMenuTree(s, std::nullopt, std::nullopt);
    EXPECT_EQ(s.menuTree.Nodes().size(), c.nodes) << c.what;
  }
}

TEST(PatchLines, SwapsThePairsOfLongLinesOnly) {
  // Only lines longer than 25 characters change. Their characters 16 to 23 are taken as four pairs
  // and the order of the pairs is reversed: FG HI JK LM becomes LM JK HI FG. The third input has
  // exactly 25 characters and stays; the fourth has 26 and changes.
  const std::string longLine = "0123456789ABCDEFGHIJKLMNOPQ";  // 27 characters
  const std::vector<std::string> in = {std::string(25, 'x'), "", "123456789012345ABCDEFGH..",
                                       "123456789012345ABCDEFGH...", longLine};
  const auto out = ConvertPatchLines(in);
  EXPECT_EQ(out[0], in[0]);
  EXPECT_EQ(out[1], "");
  EXPECT_EQ(out[2], in[2]);
  EXPECT_EQ(out[3], "123456789012345GHEFCDAB...");
  EXPECT_EQ(out[4], "0123456789ABCDELMJKHIFGNOPQ");
  // Reversing the pairs twice restores them, and the length stays the same, so a second conversion
  // gives back the input.
  EXPECT_EQ(ConvertPatchLines(out), in);
}
