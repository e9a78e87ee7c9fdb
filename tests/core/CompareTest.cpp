// Patch texts read back and applied, two images compared, and the map of an image.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <numeric>

#include "CliRun.h"
#include "ReplaceFixtures.h"
#include "base/Error.h"
#include "catalogue/PackTable.h"
#include "compare/FlashMap.h"
#include "compare/ImageDiff.h"
#include "compare/Sheets.h"
#include "patch/PatchApply.h"
#include "replace/ImageEditor.h"

using namespace quill;
using namespace quill::test;

namespace {

constexpr std::uint32_t Base = sample::SampleBase;

// The sample with picture index of pack j replaced (moved when it does not fit), as bytes, and
// the patch that makes it.
struct Edited {
  std::vector<std::uint8_t> bytes;
  std::string patch;
};
Edited Edit(
    const std::vector<std::pair<std::pair<std::uint32_t, std::uint32_t>, PngPicture>>& edits,
    const std::vector<std::uint8_t>& from = SampleBytes()) {
  TempDir dir;
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(from.data(), from.size());
  ImageEditor editor(dir.File("in.raw"), from, *image);
  ReplaceOptions o;
  o.free = true;
  for (const auto& [which, picture] : edits) {
    const ReplacePlan plan = editor.Plan(which.first, which.second, picture, o);
    EXPECT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
    editor.Apply(*image, plan);
  }
  const std::string patch = dir.File("out.vkp");
  editor.Write(dir.File("out.raw"), &patch);
  const auto text = ReadFile(patch);
  return {ReadFile(dir.File("out.raw")), std::string(text.begin(), text.end())};
}

ImageDiff Diff(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b,
               DiffOptions options = {}) {
  auto x = std::make_unique<FirmwareImage>(), y = std::make_unique<FirmwareImage>();
  x->LoadFromBuffer(a.data(), a.size());
  y->LoadFromBuffer(b.data(), b.size());
  return DiffImages(*x, a, *y, b, options);
}

std::string ParseError(const std::string& text) {
  try {
    ParsePatchText(text);
  } catch (const QuillError& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(PatchApply, ReadsWhatPatchesHoldAndRefusesWhatIsNotAPatch) {
  const Patch p = ParsePatchText(
      "; a heading\r\n\r\n44000010: 00FF 1234 ; a comment\r\n  0x44000020:\tAB CD\n4400003: 01 02");
  ASSERT_EQ(p.lines.size(), 3u);
  EXPECT_EQ(p.lines[0].line, 3u);
  EXPECT_EQ(p.lines[0].address, 0x44000010u);
  EXPECT_EQ(std::vector<std::uint8_t>(p.New(p.lines[0]).begin(), p.New(p.lines[0]).end()),
            (std::vector<std::uint8_t>{0x12, 0x34}));
  EXPECT_EQ(p.lines[1].address, 0x44000020u);
  EXPECT_EQ(p.lines[2].address, 0x04400003u);

  const std::vector<std::pair<std::string, std::string>> refused = {
      {"hello", "line 1: \"hello\" is not ADDRESS: OLD NEW"},
      {"44000010: 001 112", "line 1: OLD has an odd number of hexadecimal digits (3)"},
      {";\n44000010: 0011 11", "line 2: OLD holds 2 bytes and NEW 1"},
      {"44000010: 00 1G", "line 1: NEW holds 'G'"},
      {"440000100: 00 11", "line 1: the address \"440000100\" is not 1 to 8"},
      {"44000010: 00 11 22", "is not ADDRESS: OLD NEW"},
      {"FFFFFFFF: 0000 1111", "run past the end of the address space"},
      {"44000010: 00000000 11111111\n44000012: 00 11", "lines 1 and 2 both change 44000012"},
      {"44000012: 00 11\n44000010: 00000000 11111111", "lines 1 and 2 both change 44000012"},
  };
  for (const auto& [text, error] : refused) {
    EXPECT_NE(ParseError(text).find(error), std::string::npos) << text << ": " << ParseError(text);
  }
  EXPECT_TRUE(ParsePatchText("; nothing\r\n").lines.empty());
}

TEST(PatchApply, ReplacesPatchGivesOutAndRevertGivesTheImageBack) {
  // One picture in place, one moved into erased space: bytes, an offset entry, erased bytes.
  const Edited e = Edit({{{1, 0}, Striped(4, 4, 2)}, {{1, 1}, Striped(40, 40, 60)}});
  const Patch patch = ParsePatchText(e.patch);
  const auto& file = SampleBytes();
  PatchCheck check = CheckPatch(patch, file, Base, false);
  EXPECT_EQ(check.mismatchCount, 0u);
  std::vector<std::uint8_t> out = file;
  ApplyPatch(patch, out, Base, false);
  EXPECT_EQ(out, e.bytes);

  // Applied already: every line finds NEW, none OLD.
  check = CheckPatch(patch, out, Base, false);
  EXPECT_EQ(check.mismatchCount, patch.lines.size());
  EXPECT_EQ(check.writtenAlready, patch.lines.size());
  ASSERT_EQ(CheckPatch(patch, out, Base, true).mismatchCount, 0u);
  ApplyPatch(patch, out, Base, true);
  EXPECT_EQ(out, file);

  // One byte changed under the third line: that line alone is named, with what it found.
  std::vector<std::uint8_t> other = file;
  const PatchLine& third = patch.lines[2];
  other[third.address - Base] ^= 0xFF;
  check = CheckPatch(patch, other, Base, false);
  ASSERT_EQ(check.mismatchCount, 1u);
  EXPECT_EQ(check.mismatches[0].line, third.line);
  EXPECT_EQ(check.mismatches[0].found[0], other[third.address - Base]);
  EXPECT_NE(MismatchText(check.mismatches[0]).find(Hex(third.address, 8)), std::string::npos);

  // Lines outside the file.
  EXPECT_THROW(CheckPatch(ParsePatchText("43FFFFFF: 00 11"), file, Base, false), QuillError);
  EXPECT_THROW(
      CheckPatch(ParsePatchText(Hex(Base + static_cast<std::uint32_t>(file.size()) - 1, 8) +
                                ": 0000 1111"),
                 file, Base, false),
      QuillError);
}

TEST(PatchApply, AnEditorTakesAPatchAsOneChangeThatLaterReplacementsBuildOn) {
  // The patch moves picture 1 of pack 1 into erased space and changes picture 0 in place.
  const Edited e = Edit({{{1, 0}, Striped(4, 4, 2)}, {{1, 1}, Striped(40, 40, 60)}});
  const Patch patch = ParsePatchText(e.patch);
  const auto& file = SampleBytes();
  TempDir dir;
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(file.data(), file.size());
  ImageEditor editor(dir.File("in.raw"), file, *image);
  const EditorState opened = editor.State();
  editor.ApplyPatch(*image, patch, false);
  const auto current = [&] {
    const FileBytes f = editor.CurrentFile();
    return std::vector<std::uint8_t>(f.data(), f.data() + f.size());
  };
  EXPECT_EQ(current(), e.bytes);
  EXPECT_EQ(image->ReadU8(patch.lines[0].address), patch.New(patch.lines[0])[0]);
  EXPECT_EQ(editor.Layout().Pack(1).list.pictures[1].start,
            ReadImageLayout(*image).Pack(1).list.pictures[1].start);

  // A replacement after it moves into erased space that is still erased, the written image
  // checks out, and reverting that picture keeps the patch.
  ReplaceOptions o;
  o.free = true;
  const ReplacePlan plan = editor.Plan(2, 0, Striped(48, 48, 90), o);
  ASSERT_TRUE(plan.Ok()) << ReasonSummary(plan.reason);
  editor.Apply(*image, plan);
  for (const PatchLine& l : patch.lines) {
    const std::uint64_t at = l.address - Base;
    EXPECT_TRUE(plan.address - Base >= at + l.length ||
                plan.address - Base + plan.encodedBytes <= at)
        << "the move lands on line " << l.line;
  }
  editor.Write(dir.File("out.raw"), nullptr);
  ASSERT_TRUE(editor.Revert(*image, 2, 0));
  EXPECT_EQ(current(), e.bytes);
  editor.Write(dir.File("out.raw"), nullptr);
  EXPECT_EQ(ReadFile(dir.File("out.raw")), e.bytes);
  EXPECT_NE(editor.Heading().find("patch lines applied: " + std::to_string(patch.lines.size())),
            std::string::npos);

  // Backwards it gives the file back; undone to the state as opened, so does the editor.
  editor.ApplyPatch(*image, patch, true);
  EXPECT_EQ(current(), file);
  editor.ApplyPatch(*image, patch, false);
  editor.Restore(*image, opened);
  EXPECT_EQ(current(), file);
  EXPECT_EQ(editor.PatchLines(), 0u);

  // Refusals change nothing.
  const auto refusal = [&](const Patch& p) {
    const std::vector<std::uint8_t> before = current();
    try {
      editor.ApplyPatch(*image, p, false);
    } catch (const QuillError& error) {
      EXPECT_EQ(current(), before);
      return std::string(error.what());
    }
    return std::string();
  };
  EXPECT_NE(refusal(ParsePatchText(Hex(Base + 0x10, 8) + ": " + Hex(file[0x10] ^ 1, 2) + " 00"))
                .find("does not match"),
            std::string::npos);
  // A line over the bytes a replacement wrote, which finds what it expects there.
  const ReplacePlan inPlace = editor.Plan(1, 0, Striped(4, 4, 3), o);
  editor.Apply(*image, inPlace);
  const std::uint32_t at = inPlace.address + 8;
  const std::uint8_t was = image->ReadU8(at);
  EXPECT_NE(refusal(ParsePatchText(Hex(at, 8) + ": " + Hex(was, 2) + " " + Hex(was ^ 1, 2)))
                .find("before that replacement"),
            std::string::npos);
  editor.Restore(*image, opened);
  // A pack table that can no longer be found: its anchor pack's name changed.
  const std::string_view anchor = AnchorPackName;
  const auto name = std::search(file.begin(), file.end(), anchor.begin(), anchor.end());
  ASSERT_NE(name, file.end());
  const auto nameAt = Base + static_cast<std::uint32_t>(name - file.begin());
  EXPECT_NE(refusal(ParsePatchText(Hex(nameAt, 8) + ": 49 58")).find("cannot be read"),
            std::string::npos);
  // Worked out, then another change before it is applied: refused, the change kept.
  PreparedPatch early = editor.PreparePatch(patch, false);
  editor.Apply(*image, editor.Plan(2, 0, Striped(4, 4, 5), o));
  const std::vector<std::uint8_t> replaced = current();
  EXPECT_THROW(editor.ApplyPatch(*image, std::move(early)), QuillError);
  EXPECT_EQ(current(), replaced);
}

TEST(PatchApply, MergedPatchesDoWhatTheyDoInTurnWithEachByteOnce) {
  // The same picture replaced twice: the two patches change the same bytes.
  const Edited one = Edit({{{1, 0}, Striped(4, 4, 2)}});
  const Edited two = Edit({{{1, 0}, Striped(4, 4, 5)}, {{1, 1}, Striped(40, 40, 60)}}, one.bytes);
  const Patch p1 = ParsePatchText(one.patch), p2 = ParsePatchText(two.patch);
  const std::string merged = MergePatches({p1, p2}, "demo.raw: two steps");
  const Patch m = ParsePatchText(merged);  // no byte changed twice, or it would not read
  std::vector<std::uint8_t> out = SampleBytes();
  ASSERT_EQ(CheckPatch(m, out, Base, false).mismatchCount, 0u);
  ApplyPatch(m, out, Base, false);
  EXPECT_EQ(out, two.bytes);
  EXPECT_EQ(merged.substr(0, 23), "; demo.raw: two steps\r\n");

  // One patch alone comes out as it went in; a change and its undoing leave nothing.
  const std::string heading = one.patch.substr(2, one.patch.find('\r') - 2);
  EXPECT_EQ(MergePatches({p1}, heading), one.patch);
  Patch back = p1;
  for (const PatchLine& l : back.lines) {
    std::swap_ranges(back.bytes.begin() + l.data, back.bytes.begin() + l.data + l.length,
                     back.bytes.begin() + l.data + l.length);
  }
  EXPECT_TRUE(ParsePatchText(MergePatches({p1, back}, "none")).lines.empty());
  // A patch that does not follow from the one before.
  EXPECT_THROW(MergePatches({p1, p1}, "twice"), QuillError);
}

TEST(ImageDiff, NamesChangedAndMovedPicturesAndTheOtherBytesByWhereTheyLie) {
  const Edited e = Edit({{{1, 0}, Striped(4, 4, 2)}, {{1, 1}, Striped(40, 40, 60)}});
  ImageDiff d = Diff(SampleBytes(), e.bytes);
  ASSERT_EQ(d.pictures.size(), 2u);
  EXPECT_TRUE(d.sameTable);
  const PictureDifference& inPlace = d.pictures[0];
  const PictureDifference& moved = d.pictures[1];
  EXPECT_EQ(inPlace.a->index, 0u);
  EXPECT_FALSE(inPlace.moved);
  EXPECT_TRUE(inPlace.bytesChanged);
  EXPECT_GT(inPlace.pixels, 0u);
  EXPECT_EQ(moved.a->index, 1u);
  EXPECT_TRUE(moved.moved);
  EXPECT_NE(moved.a->address, moved.b->address);
  EXPECT_EQ(moved.b->width, 40);
  EXPECT_EQ(moved.pixels, 40u * 40u);
  // The moved picture's offset entry and erased bytes are its own: nothing else changed.
  EXPECT_EQ(d.otherBytes, 0u);
  EXPECT_FALSE(d.Equal());
  EXPECT_TRUE(Diff(SampleBytes(), SampleBytes()).Equal());

  // Bytes outside every picture: named by the structure they lie in.
  std::vector<std::uint8_t> b = e.bytes;
  b[0x10] ^= 1;        // code
  b[0x1000 + 4] ^= 1;  // the pack table (its first entry's name)
  b.push_back(0xAA);   // a longer file
  d = Diff(SampleBytes(), b);
  ASSERT_EQ(d.other.size(), 3u);
  EXPECT_EQ(d.other[0].what, "other bytes");
  EXPECT_EQ(d.other[0].start, 0x10u);
  EXPECT_EQ(d.other[1].what, "the pack table");
  EXPECT_EQ(d.other[2].what, "bytes only in the second image");
  EXPECT_EQ(d.otherBytes, 3u);

  // Kept pictures, for a sheet: before and after as they decode.
  d = Diff(SampleBytes(), e.bytes, {true});
  EXPECT_TRUE(SamePixels(d.pictures[1].after, Striped(40, 40, 60)));
  EXPECT_EQ(d.pictures[1].before.Width(), d.pictures[1].a->width);
}

TEST(ImageDiff, APictureShowingAChangedCarriedPaletteDiffersThoughItsBytesDoNot) {
  // Pack 1's diamond reads only palette entry 0 of its own; the rest shows what the ball before
  // it left, and the ball is replaced.
  auto bytes = SampleBytes();
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(bytes.data(), bytes.size());
  const std::uint32_t diamond = ReadImageLayout(*image).Pack(1).list.pictures[2].start;
  bytes[diamond - Base + 11] = 0;
  const Edited e = Edit({{{1, 1}, Striped(16, 16, 30)}}, bytes);
  DiffOptions keep;
  keep.keepPictures = true;
  const ImageDiff d = Diff(bytes, e.bytes, keep);
  ASSERT_EQ(d.pictures.size(), 2u);
  EXPECT_EQ(d.pictures[1].id, 0x0202);
  EXPECT_FALSE(d.pictures[1].bytesChanged);
  EXPECT_GT(d.pictures[1].pixels, 0u);

  // A view decodes the pictures one at a time as it shows them, with the same carried
  // palettes: the diamond before and after, as the diff kept them.
  FirmwareImage a, b;
  a.LoadFromBuffer(bytes.data(), bytes.size());
  b.LoadFromBuffer(e.bytes.data(), e.bytes.size());
  const DiffPictureDecoder before(a, bytes), after(b, e.bytes);
  for (const PictureDifference& p : d.pictures) {
    EXPECT_TRUE(SamePixels(before.Decode(*p.a), p.before));
    EXPECT_TRUE(SamePixels(after.Decode(*p.b), p.after));
  }
  EXPECT_FALSE(SamePixels(after.Decode(*d.pictures[1].b), before.Decode(*d.pictures[1].a)));
  EXPECT_EQ(after.Decode(PictureSide{9, 0, 0, 0, 0, 0, PictureKind::MonoBitmap}).Width(), 0);
}

TEST(ImageDiff, OtherFirmwareIsComparedByThePacksBothHold) {
  // Pack 3 renamed in the second image (same length): gone from one table, new in the other.
  auto b = SampleBytes();
  auto image = std::make_unique<FirmwareImage>();
  image->LoadFromBuffer(b.data(), b.size());
  const PackTableInfo table = FindPackTable(*image);
  const std::uint32_t name = table.packs[3].descriptor + DescriptorOffset::Name - Base;
  b[name] = 'X';
  const ImageDiff d = Diff(SampleBytes(), b);
  EXPECT_FALSE(d.sameTable);
  ASSERT_EQ(d.packsOnlyInA.size(), 1u);
  EXPECT_EQ(d.packsOnlyInA[0], table.packs[3].name);
  ASSERT_EQ(d.packsOnlyInB.size(), 1u);
  EXPECT_EQ(d.packsOnlyInB[0][0], 'X');
  EXPECT_TRUE(d.pictures.empty());
}

TEST(ImageDiff, PicturesBeyondTheEndOfACutFileCompareAsEmptyBytes) {
  // The sample cut inside pack 1's pictures: 4 of them lie beyond the end, one is cut.
  const auto& sample = SampleBytes();
  const std::vector<std::uint8_t> cut(sample.begin(), sample.begin() + 0x20800);
  EXPECT_TRUE(Diff(cut, cut).pictures.empty());
  const ImageDiff d = Diff(cut, sample);
  EXPECT_EQ(d.pictures.size(), 5u);
  for (const auto& p : d.pictures) {
    EXPECT_EQ(p.pack, d.pictures[0].pack);
    EXPECT_TRUE(p.bytesChanged) << p.id;
  }
}

TEST(FlashMap, CoversTheFileInOrderWithTheSamplesStructures) {
  auto image = std::make_unique<FirmwareImage>();
  const auto& bytes = SampleBytes();
  image->LoadFromBuffer(bytes.data(), bytes.size());
  const FlashMap map = MapImage(*image, bytes);
  ASSERT_FALSE(map.regions.empty());
  std::uint64_t at = 0;
  for (const MapRegion& r : map.regions) {
    EXPECT_EQ(r.start, at);
    EXPECT_LT(r.start, r.end);
    at = r.end;
  }
  EXPECT_EQ(at, bytes.size());
  EXPECT_EQ(std::accumulate(map.totals.begin(), map.totals.end(), std::uint64_t{0}), bytes.size());
  const ImageLayout layout = ReadImageLayout(*image);
  auto regionAt = [&](std::uint64_t offset) {
    for (const MapRegion& r : map.regions) {
      if (r.start <= offset && offset < r.end) return r;
    }
    return MapRegion{};
  };
  const MapRegion table = regionAt(layout.table.tableAddress - Base);
  EXPECT_EQ(table.kind, MapKind::PackTable);
  EXPECT_EQ(table.start, layout.table.tableAddress - Base);
  // Each pack's pictures as one run, every listed picture and the last counted.
  for (std::uint32_t j = 0; j < layout.packs.size(); ++j) {
    const PackLayout& p = layout.Pack(j);
    const MapRegion r = regionAt(p.list.pictures[0].start - Base);
    EXPECT_EQ(r.kind, MapKind::Pictures);
    EXPECT_EQ(r.pack, j);
    EXPECT_EQ(r.pictures, p.list.count) << j;
  }
  ASSERT_FALSE(map.largestErased.empty());
  EXPECT_EQ(regionAt(map.largestErased[0].start).kind, MapKind::Erased);
  EXPECT_GE(map.largestErased[0].Size(), MinErasedRun);

  // The strip: 64 KiB a row, 128 bytes a pixel after the address column; the pack table's 72
  // bytes win their pixel over the code around them, and erased space shows as such.
  const PngPicture strip = MapStrip(map);
  auto pixelOf = [&](std::uint64_t offset) {
    return strip.PixelColour(60 + static_cast<int>(offset % 65536 / 128),
                             8 + 2 * static_cast<int>(offset / 65536));
  };
  EXPECT_EQ(strip.Height(), 8 + 2 * 16 + 8 + 12 * 6 + 8);  // 1 MiB; six kinds in the legend
  EXPECT_EQ(pixelOf(layout.table.tableAddress - Base), 0x3539E5u);
  EXPECT_EQ(pixelOf(map.largestErased[0].start + 4096), 0x6ABB66u);
  EXPECT_EQ(pixelOf(0), 0xB0B0B0u);
}

TEST(CompareCli, ApplyDiffAndMapAsAUserRunsThem) {
  TempDir dir;
  const std::string image = dir.File("demo.raw");
  WriteFile(image, SampleBytes());
  Striped(40, 40, 60).SavePngFile(dir.File("big.png"));
  ASSERT_EQ(Cli("replace " + image + " --pack 1 --index 1 " + dir.File("big.png") +
                    " --free --out " + dir.File("e.raw") + " --patch " + dir.File("e.vkp"),
                dir)
                .status,
            0);
  // apply gives OUT; --revert gives IMAGE back; a second apply is refused and writes nothing.
  CliRun r = Cli(
      "apply " + image + " " + dir.File("e.vkp") + " --out " + dir.File("f.raw") + " --json", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("f.raw")), ReadFile(dir.File("e.raw")));
  auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["pictures"].size(), 1u);
  EXPECT_EQ(j["pictures"][0]["id"], "0201");
  EXPECT_EQ(j["pictures"][0]["moved"], true);
  r = Cli("apply " + dir.File("f.raw") + " " + dir.File("e.vkp") + " --revert --out " +
              dir.File("g.raw"),
          dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(dir.File("g.raw")), SampleBytes());
  r = Cli("apply " + dir.File("e.raw") + " " + dir.File("e.vkp") + " --out " + dir.File("h.raw"),
          dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is applied to"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "h.raw"));
  // OUT may not be the patch.
  EXPECT_EQ(
      Cli("apply " + image + " " + dir.File("e.vkp") + " --out " + dir.File("e.vkp"), dir).status,
      1);

  // diff: 0 when equal, 1 when not, 2 for an error.
  EXPECT_EQ(Cli("diff " + image + " " + dir.File("g.raw"), dir).status, 0);
  r = Cli("diff " + image + " " + dir.File("e.raw") + " --json", dir);
  EXPECT_EQ(r.status, 1);
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["equal"], false);
  EXPECT_EQ(j["pictures"][0]["after"]["width"], 40);
  EXPECT_EQ(Cli("diff " + image + " " + dir.File("missing.raw"), dir).status, 2);
  // The sheet of the one change: its after picture (40 x 40) drawn 3 times as large.
  ASSERT_EQ(
      Cli("diff " + image + " " + dir.File("e.raw") + " --sheet " + dir.File("s.png"), dir).status,
      1);
  PngPicture sheet;
  sheet.LoadPngFile(dir.File("s.png"));
  EXPECT_GE(sheet.Width(), 2 * 120);
  EXPECT_GE(sheet.Height(), 120);
  EXPECT_EQ(Cli("diff " + image + " " + dir.File("e.raw") + " --sheet " + image, dir).status, 2);
  EXPECT_EQ(ReadFile(image), SampleBytes());

  r = Cli("map " + image + " --json", dir);
  ASSERT_EQ(r.status, 0) << r.err;
  j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["size"], SampleBytes().size());
  EXPECT_EQ(j["regions"][0]["address"], "44000000");
}
