// quillrake-cli replace and import as a user runs them: documents, exit codes, and nothing left
// behind by a refusal.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "CliRun.h"
#include "ReplaceFixtures.h"

using namespace quill;
using namespace quill::test;
namespace fs = std::filesystem;

namespace {

class ReplaceCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(image_ = dir_.File("demo.raw"), SampleBytes());
    Striped(16, 16, 6, true).SavePngFile(small_ = dir_.File("small.png"));
    Striped(64, 48, 200, true).SavePngFile(large_ = dir_.File("large.png"));
    Photo(32, 32).SavePngFile(photo_ = dir_.File("photo.png"));
  }
  TempDir dir_;
  std::string image_, small_, large_, photo_;
};

}  // namespace

TEST_F(ReplaceCliTest, ReplaceWritesTheImageAndItsPatch) {
  const CliRun r =
      Cli("replace " + image_ + " --pack 1 --id 0201 " + large_ + " --out " + dir_.File("out.raw") +
              " --free --patch " + dir_.File("out.vkp") + " --json",
          dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["pack"], 1);
  EXPECT_EQ(j["index"], 1);
  EXPECT_EQ(j["id"], "0201");
  EXPECT_EQ(j["moved"], true);
  EXPECT_EQ(j["place_bytes"], SamplePlaceBytes(1, 1));
  EXPECT_EQ(j["colours"], 200);
  EXPECT_EQ(j["quality"], 100);
  EXPECT_EQ(j["kind"], "RlePalette");
  EXPECT_NE(r.err.find("Picture 0201: 200 colours, quality 100"), std::string::npos) << r.err;
  const std::string address = j["address"];
  const auto out = ReadFile(dir_.File("out.raw"));
  const auto patch = ReadFile(dir_.File("out.vkp"));
  EXPECT_EQ(j["patch_lines"], std::count(patch.begin(), patch.end(), '\n'));
  EXPECT_EQ(ApplyPatch(SampleBytes(), std::string(patch.begin(), patch.end()), sample::SampleBase),
            out);
  std::size_t changed = 0;
  for (std::size_t k = 0; k < out.size(); ++k) changed += out[k] != SampleBytes()[k];
  EXPECT_EQ(j["changed_bytes"], changed);
  EXPECT_GT(j["encoded_bytes"], SamplePlaceBytes(1, 1));

  // The new image lists the picture where the document says, and shows it as given.
  const auto list =
      nlohmann::json::parse(Cli("list " + dir_.File("out.raw") + " --pack 1 --json", dir_).out);
  EXPECT_EQ(list["rows"][1][6], address);
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 1, 1), Striped(64, 48, 200, true)));
}

TEST_F(ReplaceCliTest, AnIdOfSeveralPicturesNamesTheirPositions) {
  // Pack 1's pictures 1 and 2 with one ID.
  std::vector<std::uint8_t> odd = SampleBytes();
  FirmwareImage image;
  image.LoadFromBuffer(odd.data(), odd.size());
  odd[ReadImageLayout(image).Pack(1).descriptor.idTableAddress + 4 - sample::SampleBase] = 0x01;
  WriteFile(dir_.File("odd.raw"), odd);
  const CliRun r = Cli("replace " + dir_.File("odd.raw") + " --pack 1 --id 0201 " + small_ +
                           " --out " + dir_.File("out.raw"),
                       dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("occurs 2 times in pack 1"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("(at positions 1, 2); name the picture with --index"), std::string::npos);
}

TEST_F(ReplaceCliTest, EveryRefusalExitsOneWithOneLineAndLeavesNothing) {
  const std::string out = " --out " + dir_.File("out.raw");
  const std::string nopng = dir_.File("no.png");
  struct Case {
    std::string args, expected;
    int status = 1;
  };
  const std::vector<Case> cases = {
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + " --out " + image_, "image itself"},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + " --out " + dir_.File("x/o.raw"),
       "does not exist"},
      {"replace " + image_ + " --pack 1 --index 1 " + nopng + out, "no.png"},
      {"replace " + image_ + " --pack 1 --index 1 " + photo_ + out, "--colours K"},
      {"replace " + image_ + " --pack 1 --id 0299 " + small_ + out,
       "has the ID 0299; `list IMAGE --pack 1` shows its IDs"},
      {"replace " + image_ + " --pack 1 --index 5 " + small_ + out, "no picture 5"},
      {"replace " + image_ + " --pack 7 --index 0 " + small_ + out, "no pack 7"},
      {"replace " + image_ + " --pack 1 --index 1 " + large_ + out,
       "its place holds " + std::to_string(SamplePlaceBytes(1, 1)) + " bytes"},
      {"replace " + image_ + " --pack 1 --index 1 " + large_ + out + " --at 0x45000000",
       "does not lie inside"},
      {"replace " + image_ + " --pack 1 --index 1 " + large_ + out + " --at 0x440F8000",
       "not erased"},
      {"replace " + image_ + " --pack 1 --index 1 " + large_ + out + " --at 0x440FD000",
       "lies on a menu item record"},
      {"replace " + image_ + " --pack 1 --index 1 " + large_ + out + " --at 0x44000100",
       "out of reach"},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --patch " + image_,
       "image itself"},
      {"import " + image_ + " " + dir_.File("none") + out, "not a folder"},
      // Usage errors: CLI11's own message, exit 2.
      {"replace " + image_ + " --pack 1 " + small_ + out, "", 2},
      {"replace " + image_ + " --pack 1 --id 02zz " + small_ + out, "", 2},
      {"replace " + image_ + " --pack 1 --index 1 --id 0201 " + small_ + out, "", 2},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --colours 1", "", 2},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --fit --colours 9", "", 2},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --free --at 0x44F00000", "",
       2},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --kind bmp", "", 2},
      {"replace " + image_ + " --pack 1 --index 1 " + small_ + out + " --min-quality 101", "", 2},
      {"import " + image_ + " " + dir_.Folder() + out + " --kind none", "", 2},
  };
  const auto before = Listing(dir_.Path());
  for (const Case& c : cases) {
    const CliRun r = Cli(c.args, dir_);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    if (c.status == 1) {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args << "\n" << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(Listing(dir_.Path()), before) << c.args;
  }
  EXPECT_EQ(ReadFile(image_), SampleBytes());
}

TEST_F(ReplaceCliTest, ImportReplacesOnlyChangedPicturesAndReportsTheRest) {
  const fs::path exported = dir_.Path() / "exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported.string() + " --all", dir_).status, 0);
  // Not fs::copy_file: MinGW-w64's C++ library takes any two files of one drive for the same
  // file and refuses to copy one over the other.
  WriteFile((exported / "01_ICON_16BIT_V2" / "0201.png").string(), ReadFile(large_));
  WriteFile((exported / "04_SOFTKEYS" / "0502.png").string(), ReadFile(small_));
  WriteFile((exported / "notes.txt").string(), {1});
  WriteFile((exported / "04_SOFTKEYS" / "0599.png").string(), {1});
  fs::create_directory(exported / "07_ELSEWHERE");

  // Without --free the large picture has no room: nothing is written, the refusal is listed.
  const CliRun refused =
      Cli("import " + image_ + " " + exported.string() + " --out " + dir_.File("out.raw"), dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("01_ICON_16BIT_V2/0201.png"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("--at"), std::string::npos) << "import has no --at";
  EXPECT_FALSE(fs::exists(dir_.File("out.raw")));

  const CliRun r = Cli("import " + image_ + " " + exported.string() + " --out " +
                           dir_.File("out.raw") + " --free --json",
                       dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["replaced"].size(), 2u);
  EXPECT_EQ(j["replaced"][0]["id"], "0201");
  EXPECT_EQ(j["replaced"][0]["moved"], true);
  EXPECT_EQ(j["replaced"][1]["pack"], 4) << r.out;
  EXPECT_EQ(j["replaced"][1]["moved"], false);
  EXPECT_EQ(j["unchanged"], 23);
  EXPECT_EQ(j["skipped"],
            nlohmann::json::parse(R"(["07_ELSEWHERE", "notes.txt", "04_SOFTKEYS/0599.png"])"));
  const auto out = ReadFile(dir_.File("out.raw"));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 1, 1), Striped(64, 48, 200, true)));
  EXPECT_TRUE(SamePixels(DecodeFromFile(out, 4, 2), Striped(16, 16, 6, true)));

  // The new image against the same folder: nothing left to change, and nothing written.
  const CliRun again = Cli("import " + dir_.File("out.raw") + " " + exported.string() + " --out " +
                               dir_.File("again.raw") + " --json",
                           dir_);
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("(25 unchanged, 3 skipped)"), std::string::npos) << again.err;
  EXPECT_FALSE(fs::exists(dir_.File("again.raw")));
}

TEST_F(ReplaceCliTest, ImportPlacesWhatFitsWithKeepGoingAndListsTheRest) {
  const fs::path exported = dir_.Path() / "exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported.string() + " --all", dir_).status, 0);
  // 0201 needs erased space, and a palette picture of over 65,536 pixels has no place at all.
  WriteFile((exported / "01_ICON_16BIT_V2" / "0201.png").string(), ReadFile(large_));
  Striped(300, 300, 50).SavePngFile((exported / "04_SOFTKEYS" / "0500.png").string());
  WriteFile((exported / "04_SOFTKEYS" / "0501.png").string(), ReadFile(small_));
  const std::string folder = exported.string(), out = dir_.File("out.raw");

  // All or nothing: the refusal says what --keep-going would place.
  const CliRun refused = Cli("import " + image_ + " " + folder + " --out " + out + " --free", dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(
      refused.err.rfind("quillrake-cli: 1 picture cannot be replaced, so nothing was "
                        "written (--keep-going would place 2 of 3):\n  04_SOFTKEYS/0500.png: ",
                        0),
      0u)
      << refused.err;
  EXPECT_NE(refused.err.find("--allow-large writes it anyway"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(out));

  const CliRun kept = Cli(
      "import " + image_ + " " + folder + " --out " + out + " --free --keep-going --json", dir_);
  EXPECT_EQ(kept.status, 3) << kept.err;
  const auto j = nlohmann::json::parse(kept.out);
  ASSERT_EQ(j["replaced"].size(), 2u);
  ASSERT_EQ(j["refused"].size(), 1u);
  EXPECT_EQ(j["refused"][0]["file"], "04_SOFTKEYS/0500.png");
  EXPECT_NE(j["refused"][0]["reason"].get<std::string>().find("65536"), std::string::npos);
  EXPECT_EQ(j["refused"][0]["advice"],
            "--allow-large writes it anyway, --kind true-colour keeps every colour");
  EXPECT_NE(kept.err.find("To do: 1 edited picture was not placed:\n  04_SOFTKEYS/0500.png: "),
            std::string::npos)
      << kept.err;
  const auto written = ReadFile(out);
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, 1, 1), Striped(64, 48, 200, true)));
  EXPECT_TRUE(SamePixels(DecodeFromFile(written, 4, 0), DecodeFromFile(SampleBytes(), 4, 0)));

  // Everything placed: exit status 0.
  Striped(40, 16, 20).SavePngFile((exported / "04_SOFTKEYS" / "0500.png").string());
  EXPECT_EQ(Cli("import " + image_ + " " + folder + " --out " + out + " --free --keep-going", dir_)
                .status,
            0);
}

TEST_F(ReplaceCliTest, ImportTakesOnlyWhatTheUserEditedSinceTheExport) {
  const fs::path exported = dir_.Path() / "exported";
  ASSERT_EQ(Cli("export " + image_ + " --out " + exported.string() + " --all", dir_).status, 0);
  ASSERT_TRUE(fs::exists(exported / "quillrake-export.json"));
  // After the export, 0500 is replaced in the image itself.
  const std::string changed = dir_.File("changed.raw");
  ASSERT_EQ(
      Cli("replace " + image_ + " --pack 4 --id 0500 " + small_ + " --free --out " + changed, dir_)
          .status,
      0);
  // The user edits 0502's PNG: the import takes it and leaves the newer 0500 alone, whose PNG
  // still shows the picture as exported.
  const std::string folder = exported.string();
  WriteFile((exported / "04_SOFTKEYS" / "0502.png").string(), ReadFile(small_));
  CliRun r =
      Cli("import " + changed + " " + folder + " --out " + dir_.File("a.raw") + " --json", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["replaced"].size(), 1u);
  EXPECT_EQ(j["replaced"][0]["id"], "0502");
  EXPECT_EQ(j["changed_in_image"], nlohmann::json::parse(R"(["04_SOFTKEYS/0500.png"])"));
  EXPECT_TRUE(
      SamePixels(DecodeFromFile(ReadFile(dir_.File("a.raw")), 4, 0), Striped(16, 16, 6, true)));

  // Edited on both sides: a conflict, left unless the PNG is to win.
  Striped(40, 16, 9).SavePngFile((exported / "04_SOFTKEYS" / "0500.png").string());
  r = Cli("import " + changed + " " + folder + " --out " + dir_.File("b.raw") + " --json", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["replaced"].size(), 1u);
  ASSERT_EQ(j["conflicts"].size(), 1u);
  EXPECT_EQ(j["conflicts"][0]["id"], "0500");
  EXPECT_NE(r.err.find("--overwrite-changed"), std::string::npos) << r.err;
  r = Cli("import " + changed + " " + folder + " --out " + dir_.File("c.raw") +
              " --overwrite-changed --json",
          dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["replaced"].size(), 2u);
  EXPECT_TRUE(SamePixels(DecodeFromFile(ReadFile(dir_.File("c.raw")), 4, 0), Striped(40, 16, 9)));

  // Without the manifest, a PNG that differs from the picture now counts as edited, as before.
  fs::remove(exported / "quillrake-export.json");
  r = Cli("import " + changed + " " + folder + " --out " + dir_.File("d.raw") + " --json", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["replaced"].size(), 2u);
}

TEST_F(ReplaceCliTest, SizesAndAddressesAreShownAsTheOptionsTakeThem) {
  // A moved picture: its listed gap would wrap, and the list shows the bytes it takes instead.
  const CliRun moved = Cli("replace " + image_ + " --pack 1 --id 0202 " + large_ +
                               " --free --out " + dir_.File("moved.raw") + " --json",
                           dir_);
  ASSERT_EQ(moved.status, 0) << moved.err;
  const std::string address = nlohmann::json::parse(moved.out)["address"];
  const auto list =
      nlohmann::json::parse(Cli("list " + dir_.File("moved.raw") + " --pack 1 --json", dir_).out);
  const std::string size = list["rows"][2][7];
  EXPECT_EQ(size.rfind("0000", 0), 0u) << size;
  EXPECT_EQ(list["rows"][2][6], address);
  // The address as printed is taken back without 0x, by --at and show alike.
  const CliRun at = Cli("replace " + dir_.File("moved.raw") + " --pack 1 --id 0202 " + small_ +
                            " --at " + address + " --out " + dir_.File("at.raw"),
                        dir_);
  EXPECT_EQ(at.status, 0) << at.err;
  EXPECT_EQ(Cli("show " + dir_.File("moved.raw") + " " + address + " --pack 1", dir_).status, 0);
  EXPECT_EQ(Cli("replace " + image_ + " --pack 1 --id 0x0202 " + small_ + " --free --out " +
                    dir_.File("id.raw"),
                dir_)
                .status,
            0);
  // Colours: "24-bit colour" for a 24-bit picture, and one colour is one colour.
  const CliRun tc = Cli("replace " + image_ + " --pack 0 --id 0100 " + photo_ + " --free --out " +
                            dir_.File("tc.raw") + " --json",
                        dir_);
  ASSERT_EQ(tc.status, 0) << tc.err;
  EXPECT_TRUE(nlohmann::json::parse(tc.out)["colours"].is_null());
  EXPECT_NE(tc.err.find("Picture 0100: 24-bit colour, quality 100 (exact)"), std::string::npos)
      << tc.err;
  // The patch format is told where patches are converted.
  EXPECT_NE(Cli("vkp --help", dir_).out.find("ADDRESS: OLD NEW"), std::string::npos);
}

TEST_F(ReplaceCliTest, PathsBeyondAsciiAndAnOutThatExists) {
  // ä, Ω and € together fit in no Windows 8-bit code page, only in UTF-8.
  const std::string folder = dir_.File("Ordner-\u00e4\u03a9\u20ac");
  fs::create_directory(PathFromUtf8(folder));
  const std::string image = folder + "/Bild-\u00e4\u03a9\u20ac.raw";
  const std::string picture = folder + "/Neu-\u00e4\u03a9\u20ac.png";
  const std::string out = folder + "/Neu-\u00e4\u03a9\u20ac.raw";
  const std::string patch = folder + "/Neu-\u00e4\u03a9\u20ac.vkp";
  WriteFile(image, SampleBytes());
  WriteFile(picture, ReadFile(small_));
  WriteFile(out, {1, 2, 3});  // replaced as a whole
  const CliRun r = Cli("replace " + image + " --pack 4 --id 0502 " + picture + " --out " + out +
                           " --patch " + patch + " --json",
                       dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["moved"], false);
  const auto replaced = ReadFile(out);
  const auto lines = ReadFile(patch);
  EXPECT_EQ(ApplyPatch(SampleBytes(), std::string(lines.begin(), lines.end()), sample::SampleBase),
            replaced);
  EXPECT_TRUE(SamePixels(DecodeFromFile(replaced, 4, 2), Striped(16, 16, 6, true)));

  // import from an export --all folder beyond ASCII, holding a file named beyond ASCII too.
  const std::string exported = folder + "/Export-\u00e4\u03a9\u20ac";
  ASSERT_EQ(Cli("export " + image + " --out " + exported + " --all", dir_).status, 0);
  WriteFile(exported + "/04_SOFTKEYS/0502.png", ReadFile(small_));
  WriteFile(exported + "/Notiz-\u00e4\u03a9\u20ac.txt", {1});
  const CliRun imported =
      Cli("import " + image + " " + exported + " --out " + out + " --json", dir_);
  ASSERT_EQ(imported.status, 0) << imported.err;
  const auto j = nlohmann::json::parse(imported.out);
  ASSERT_EQ(j["replaced"].size(), 1u);
  EXPECT_EQ(j["replaced"][0]["id"], "0502");
  EXPECT_EQ(j["skipped"], nlohmann::json::array({"Notiz-\u00e4\u03a9\u20ac.txt"}));
  EXPECT_EQ(ReadFile(out), replaced);
  EXPECT_EQ(ReadFile(image), SampleBytes());
  // Names beyond ASCII show as themselves in the report and in messages.
  const CliRun shown = Cli("import " + image + " " + exported + " --out " + out, dir_);
  EXPECT_NE(shown.out.find("\n  skipped Notiz-\u00e4\u03a9\u20ac.txt\n"), std::string::npos)
      << shown.out;
  const CliRun refused = Cli("replace " + image + " --pack 4 --id 0502 " + picture + " --out " +
                                 folder + "/Fehlt-\u20ac/x.raw",
                             dir_);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("/Fehlt-\u20ac/x.raw"), std::string::npos) << refused.err;
}
