// quillrake-cli as a user runs it: exit codes, JSON documents and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "Fixtures.h"
#include "base/Text.h"
#include "base/Version.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

// Standard error is discarded here, so err stays empty; a test that reads error text needs the
// two-argument Cli of CliRun.h. The shell parses the whole string, so a redirection inside args
// works too.
CliRun Cli(const std::string& args) {
  return RunCli(args);
}

// Each test gets its own temporary folder with the sample image written as demo.raw, so files that
// one test exports or alters cannot reach another.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteFile(image_ = dir_.File("demo.raw"), SampleBytes()); }
  TempDir dir_;
  std::string image_;
};

}  // namespace

// Status 2 means the command line itself was wrong, status 1 that an accepted command failed. Pack
// 23 gives 2 because the tabs run from 0 to 22; pack 9 is a valid tab and fails only for want of a
// pack. A malformed address such as 0xZZ also ends with 1.
TEST_F(CliTest, ExitCodesAndVersion) {
  EXPECT_EQ(Cli("--version").out, "quillrake-cli " QUILL_VERSION "\n");
  EXPECT_EQ(Cli("").status, 2);
  EXPECT_EQ(Cli("list").status, 2);
  EXPECT_EQ(Cli("list " + image_ + " --pack 23").status, 2);
  EXPECT_EQ(Cli("info " + dir_.File("missing.raw")).status, 1);
  EXPECT_EQ(Cli("list " + image_ + " --pack 9").status, 1);  // a tab without a pack
  EXPECT_EQ(Cli("show " + image_ + " 0xZZ").status, 1);
  EXPECT_EQ(Cli("info " + image_).status, 0);
}

TEST_F(CliTest, InfoListAndShowDocuments) {
  auto info = nlohmann::json::parse(Cli("info " + image_ + " --json").out);
  EXPECT_EQ(info["base"], "44000000");
  EXPECT_EQ(info["pack_count"], "5");
  EXPECT_EQ(info["tabs"].size(), 23u);
  EXPECT_EQ(info["tabs"][1], "ICON_16BIT_V2");

  auto list = nlohmann::json::parse(Cli("list " + image_ + " --pack 3 --json").out);
  EXPECT_EQ(list["column_count"], 11);
  EXPECT_EQ(list["row_count"], 12);
  ASSERT_EQ(list["rows"].size(), 10u);
  EXPECT_EQ(list["rows"][0][3], "b/w");

  // Column 8 holds the address as decimal text, and show takes it back exactly as list printed it.
  const std::string address = list["rows"][0][8];
  auto show =
      nlohmann::json::parse(Cli("show " + image_ + " " + address + " --pack 3 --json --png " +
                                dir_.File("d.png") + " --preview " + dir_.File("p.png"))
                                .out);
  EXPECT_EQ(show["kind"], "MonoBitmap");
  EXPECT_EQ(show["label2"], "5 : 7");
  EXPECT_TRUE(show["clipboard"].is_null());
  // The left edge is 92 less half the width, halved in whole numbers: 92 - 5 / 2 = 90 for this
  // picture 5 pixels wide.
  EXPECT_EQ(show["image1"]["left"], 90);
  EXPECT_TRUE(fs::exists(dir_.File("d.png")));
  EXPECT_TRUE(fs::exists(dir_.File("p.png")));

  // Picture 1 of pack 1 is a run-length picture: the clipboard holds where its stream begins.
  auto icons = nlohmann::json::parse(Cli("list " + image_ + " --pack 1 --json").out);
  const auto at = static_cast<std::uint32_t>(std::stoul(icons["rows"][1][8].get<std::string>()));
  const std::uint8_t* header = SampleBytes().data() + (at - sample::SampleBase);
  // The low four bits 0x0E mark a run-length picture. This is asserted first because
  // RleStreamOffset below is meant for such a header.
  ASSERT_EQ(header[0] & 0x0F, 0x0E);
  auto rle = nlohmann::json::parse(
      Cli("show " + image_ + " " + std::to_string(at) + " --pack 1 --json").out);
  EXPECT_EQ(rle["kind"], "RlePalette");
  EXPECT_EQ(rle["clipboard"], Hex(at + RleStreamOffset(header), 8));
}

TEST_F(CliTest, ExportAllStaysInsideTheOutputFolder) {
  auto doc = nlohmann::json::parse(
      Cli("export " + image_ + " --all --json --out " + dir_.File("out")).out);
  // The pictures of packs 0 to 4 in order, 25 in all. File names are the picture id in
  // hexadecimal, pack number plus one in the high byte and index in the low one, so pack 0 starts
  // at 0100.
  EXPECT_EQ(doc["written"], 5 + 5 + 2 + 10 + 3);
  EXPECT_EQ(doc["files"][0], "00_WALLPAPERS/0100.png");
  for (const auto& f : doc["files"])
    EXPECT_TRUE(fs::exists(dir_.File("out") + "/" + f.get<std::string>()));

  // Pack names from the image with separators and dots become harmless folder names, named
  // on disk as listed: Windows would drop dots at the end of a name.
  auto bytes = SampleBytes();
  const std::string evil = "../..";
  std::uint32_t r = 0x44002000 - quill::sample::SampleBase;  // first descriptor: "WALLPAPERS"
  std::copy(evil.begin(), evil.end(), bytes.begin() + r + 12);
  // The zero ends the shorter name early; without it the rest of the old one would follow and the
  // pack would be called "../..APERS".
  bytes[r + 12 + evil.size()] = 0;
  WriteFile(dir_.File("evil.raw"), bytes);
  auto evilDoc = nlohmann::json::parse(
      Cli("export " + dir_.File("evil.raw") + " --all --json --out " + dir_.File("o2")).out);
  // The slash and the two dots at the end each turn into an underscore while the leading dots
  // stay, so "../.." becomes "..___" behind the "00_" prefix.
  EXPECT_EQ(evilDoc["files"][0], "00_..___/0100.png");
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(dir_.Path() / "o2"))
    folders.push_back(Utf8FromPath(e.path().filename()));
  // A directory iterator gives entries in no particular order, so they are sorted before the
  // comparison. The exact list also shows that nothing else was written into the folder.
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders,
            (std::vector<std::string>{"00_..___", "01_ICON_16BIT_V2", "02_ICON_MONO",
                                      "03_FONT_DIGITS", "04_SOFTKEYS", "quillrake-export.json"}));

  // DIR ending in the system's own separator.
  const std::string out3 = dir_.File("o3") + static_cast<char>(fs::path::preferred_separator);
  auto doc3 = nlohmann::json::parse(Cli("export " + image_ + " --all --json --out " + out3).out);
  EXPECT_EQ(doc3["files"][0], "00_WALLPAPERS/0100.png");
}

TEST_F(CliTest, PathsAreUtf8AndMayStartWithASlash) {
  // ä, Ω and € together fit in no Windows 8-bit code page, only in UTF-8.
  const std::string image = dir_.File("Bild-\u00e4\u03a9\u20ac.raw");
  const std::string out = dir_.File("Ausgabe-\u00e4\u03a9\u20ac");
  ASSERT_EQ(Cli("sample " + image).status, 0);
  EXPECT_EQ(ReadFile(image), SampleBytes());
  const auto exported = Cli("export " + image + " --json --all --out " + out);
  ASSERT_EQ(exported.status, 0);
  EXPECT_EQ(nlohmann::json::parse(exported.out)["written"], 25);
  // PathFromUtf8 is needed because a path built from a narrow string on Windows is read in the
  // system code page, not as UTF-8.
  EXPECT_TRUE(fs::exists(PathFromUtf8(out) / "04_SOFTKEYS"));
  const std::string encoded = dir_.File("Kodiert-\u00e4\u03a9\u20ac");
  // The output folder does not exist yet, so encode has to create it; EncodeMenuAndVkp covers a
  // folder that is already there.
  ASSERT_EQ(
      Cli("encode " + std::string(QUILL_PNGSUITE_DIR) + "/basn3p02.png --out " + encoded).status,
      0);
  EXPECT_TRUE(fs::exists(PathFromUtf8(encoded) / "tst.obj"));

  // An absolute POSIX-style path is a path, not a Windows-style option: a missing file (1),
  // not a usage error (2).
  EXPECT_EQ(Cli("info /no-such-folder/x.raw").status, 1);
}

TEST_F(CliTest, EncodeMenuAndVkp) {
  const std::string suite = QUILL_PNGSUITE_DIR;
  fs::create_directories(dir_.File("enc"));
  auto enc = nlohmann::json::parse(
      Cli("encode " + suite + "/basn3p02.png --out " + dir_.File("enc") + " --json").out);
  EXPECT_EQ(enc["address"], "45700000");
  EXPECT_EQ(enc["kind"], "RlePalette");
  EXPECT_GT(enc["encoded_bytes"], 14);
  EXPECT_TRUE(fs::exists(dir_.File("enc/tst.obj")));

  // One sample call writes the image and its language file together, and menu needs both.
  ASSERT_EQ(Cli("sample " + dir_.File("s.raw") + " --langpack " + dir_.File("s.txt")).status, 0);
  auto menu = nlohmann::json::parse(
      Cli("menu " + dir_.File("s.raw") + " " + dir_.File("s.txt") + " --json").out);
  EXPECT_EQ(menu["name"], "MainMenu");
  EXPECT_EQ(menu["children"][0]["name"], "Messages");
  EXPECT_EQ(menu["children"][0]["details"][0], "Name :Messages");

  // CR LF and 0x1A pass through standard input and output unchanged, as through files.
  const std::string text = "123456789012345ABCDEFGH...\r\nshort\x1A\n123456789012345ABCDEFGH...";
  WriteFile(dir_.File("p.vkp"), std::vector<std::uint8_t>(text.begin(), text.end()));
  const std::string once = Cli("vkp " + dir_.File("p.vkp")).out;
  // The first 15 characters stay, the next eight have their pairs reversed (AB CD EF GH becomes GH
  // EF CD AB), and the rest is kept. A line as short as the middle one is left alone.
  EXPECT_EQ(once, "123456789012345GHEFCDAB...\r\nshort\x1A\n123456789012345GHEFCDAB...");
  WriteFile(dir_.File("q.vkp"), std::vector<std::uint8_t>(once.begin(), once.end()));
  // With no file argument vkp reads standard input. Reversing the pairs a second time restores the
  // order, so the output must equal the original text.
  EXPECT_EQ(Cli("vkp < " + dir_.File("q.vkp")).out, text);
}
