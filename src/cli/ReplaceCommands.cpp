// replace and import: pictures changed where the firmware keeps them, written as a new image
// file (and a patch text), checked before it takes its name.
#include "session/ReplaceCommands.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include "base/Error.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "export/ExportFolder.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace fs = std::filesystem;

namespace quill::cli {

namespace {

std::uint16_t ParseId(const std::string& text) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + text + "' is not a picture ID; give the 4 hex digits of the list's " +
                     "first column");
  }
  return static_cast<std::uint16_t>(std::stoul(text, nullptr, 16));
}

void CheckTargets(const std::string& image, const std::string& out, const std::string& patch) {
  CheckTarget(out, "OUT", image);
  if (!patch.empty()) CheckTarget(patch, "The patch file", image);
}

}  // namespace

Command AddReplaceCommand(CLI::App& app) {
  struct Options {
    std::string image, picture, out, id, at, patch;
    int pack = 0, index = -1, colours = 0;
    bool fit = false, free = false, json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("replace", "Replace one picture and write the new image file");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("PICTURE", o->picture, "The new picture (PNG)")->required();
  AddPackOption(sub, o->pack)->required();
  auto* which = sub->add_option_group("picture", "Which picture of the pack");
  which->add_option("--id", o->id, "Its ID, the 4 hex digits of the list's first column");
  which->add_option("--index", o->index, "Its position in the pack, 0 to N - 2")
      ->check(CLI::NonNegativeNumber);
  which->require_option(1);
  sub->add_option("--out", o->out, "The new image file")->required();
  auto* colours = sub->add_option("--colours", o->colours, "Reduce to at most K colours first")
                      ->check(CLI::Range(2, 256));
  sub->add_flag("--fit", o->fit, "The most colours from 256 down that fit the picture's place")
      ->excludes(colours);
  auto* at = sub->add_option("--at", o->at, "When it does not fit: erased bytes at ADDRESS");
  sub->add_flag("--free", o->free, "When it does not fit: the first erased run above the pictures")
      ->excludes(at);
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            CheckTargets(o->image, o->out, o->patch);
            ReplaceOptions options;
            options.colours = o->colours;
            options.fit = o->fit;
            options.free = o->free;
            if (!o->at.empty()) options.at = ParseAddress(o->at);
            const std::uint16_t id = o->id.empty() ? 0 : ParseId(o->id);

            auto image = std::make_unique<FirmwareImage>();
            FileBytes bytes = ImageEditor::ReadImageFile(o->image);
            image->LoadFromBuffer(bytes.data(), bytes.size());
            ImageEditor editor(o->image, std::move(bytes), *image);
            const std::uint32_t pack = static_cast<std::uint32_t>(o->pack);
            const std::uint32_t index =
                o->id.empty() ? static_cast<std::uint32_t>(o->index) : editor.IndexOfId(pack, id);
            editor.Layout().Pack(pack);  // a missing pack is named before the PNG is read
            PngPicture picture;
            picture.LoadPngFile(o->picture);
            const ReplacePlan plan = editor.Plan(pack, index, picture, options);
            if (!plan.Ok()) throw QuillError(plan.message);
            editor.Apply(*image, plan);
            // The image in memory holds the new file already: the check loads it there again.
            const std::size_t lines =
                editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch, image.get());
            const std::uint64_t changed = editor.ChangedBytes();
            if (o->json) {
              nlohmann::ordered_json j;
              j["pack"] = pack;
              j["index"] = plan.entry.index;
              j["id"] = Hex(plan.entry.id, 4);
              j["address"] = Hex(plan.address, 8);
              j["moved"] = plan.moved;
              j["encoded_bytes"] = plan.encodedBytes;
              j["place_bytes"] = plan.placeBytes;
              j["colours"] = plan.encoded.colours;
              j["changed_bytes"] = changed;
              j["patch_lines"] = lines;
              PrintJson(j);
            } else {
              std::cout << "Picture " << plan.entry.index << " (ID " << Hex(plan.entry.id, 4)
                        << ") of pack " << pack << ": " << plan.encodedBytes << " bytes, "
                        << plan.encoded.colours << " colours"
                        << (plan.reducedTo != 0 ? " (reduced)" : "") << ", "
                        << (plan.moved ? "moved to " : "in its place at ") << Hex(plan.address, 8)
                        << " (its place holds " << plan.placeBytes << " bytes)\n"
                        << "Wrote " << o->out << ": " << changed << " bytes changed\n";
              if (!o->patch.empty())
                std::cout << "Wrote " << o->patch << ": " << lines << " lines\n";
            }
            return 0;
          }};
}

Command AddImportCommand(CLI::App& app) {
  struct Options {
    std::string image, dir, out, patch;
    bool fit = false, free = false, json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand(
      "import", "Replace every picture whose PNG in an export --all folder was changed");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw); never written")->required();
  sub->add_option("DIR", o->dir, "A folder laid out as export --all writes it")->required();
  sub->add_option("--out", o->out, "The new image file")->required();
  sub->add_flag("--fit", o->fit, "Reduce colours where a picture does not fit its place");
  sub->add_flag("--free", o->free, "Move pictures that do not fit into erased space");
  sub->add_option("--patch", o->patch, "Also write the changes as a patch text");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            CheckTargets(o->image, o->out, o->patch);
            const fs::path dir = PathFromUtf8(o->dir);
            std::error_code ec;
            if (!fs::is_directory(dir, ec)) {
              throw QuillError("DIR " + o->dir + " is not a folder; give the folder that " +
                               "export --all wrote");
            }
            Session s;
            RecordingClipboard clipboard;
            s.clipboard = &clipboard;
            LoadRawKeepingFile(s, o->image);
            ImageEditor& editor = *s.imageEditor;

            // The folders and files that name a listed picture; everything else is skipped.
            std::map<std::string, int> packOfFolder;
            for (int j = 0; j < PackTabCount; ++j) {
              const std::string& caption = s.tabCaptions[static_cast<std::size_t>(j)];
              if (!caption.empty()) packOfFolder[PackFolderName(j, caption)] = j;
            }
            std::vector<std::string> skipped;
            std::map<int, std::map<std::string, fs::path>> filesOfPack;
            std::vector<fs::directory_entry> top;
            for (const auto& entry : fs::directory_iterator(dir)) top.push_back(entry);
            std::sort(top.begin(), top.end());
            for (const auto& entry : top) {
              const std::string name = Utf8FromPath(entry.path().filename());
              auto pack = packOfFolder.find(name);
              if (pack == packOfFolder.end() || !entry.is_directory()) {
                skipped.push_back(name);
                continue;
              }
              auto& files = filesOfPack[pack->second];
              for (const auto& f : fs::directory_iterator(entry.path())) {
                files[Utf8FromPath(f.path().filename())] = f.path();
              }
            }

            // The export's own order of decodes, so that the shared palette carries over as
            // it does there; a PNG stands for the last listed picture of its ID.
            struct Change {
              std::uint32_t pack, index;
              std::string file;
              PngPicture picture;
            };
            std::vector<Change> changes;
            std::vector<std::string> refusals;
            int unchanged = 0;
            PngPicture given;
            for (int j = 0; j < PackTabCount; ++j) {
              const std::string caption = s.tabCaptions[static_cast<std::size_t>(j)];
              if (caption.empty()) continue;
              const std::string folder = PackFolderName(j, caption);
              if (j != 0) PageControl2Change(s, j);
              InstallProgress(s, folder);
              auto& files = filesOfPack[j];
              std::map<std::string, int> lastRow;
              for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
                lastRow[s.grid.Cell(GridColumn::Id, row) + ".png"] = row;
              }
              for (auto it = files.begin(); it != files.end(); ++it) {
                if (lastRow.count(it->first) == 0 || !fs::is_regular_file(it->second, ec)) {
                  skipped.push_back(folder + "/" + it->first);
                }
              }
              for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
                ShowPicture(s, CellToAddress(s.grid.Cell(GridColumn::Address, row)));
                const std::string name = s.grid.Cell(GridColumn::Id, row) + ".png";
                auto file = files.find(name);
                if (file == files.end() || lastRow[name] != row ||
                    !fs::is_regular_file(file->second, ec)) {
                  continue;
                }
                const std::string shown = folder + "/" + name;
                try {
                  given.LoadPngFile(Utf8FromPath(file->second));
                } catch (const QuillError& e) {
                  refusals.push_back(shown + ": " + e.what());
                  continue;
                }
                given.AddAlpha();
                if (SamePixels(given, s.currentPicture)) {
                  ++unchanged;
                  continue;
                }
                changes.push_back(Change{static_cast<std::uint32_t>(j),
                                         static_cast<std::uint32_t>(row - 1), shown, given});
              }
            }

            ReplaceOptions options;
            options.fit = o->fit;
            options.free = o->free;
            options.adviseAddress = false;
            nlohmann::ordered_json replaced = nlohmann::ordered_json::array();
            std::string table;
            for (const Change& c : changes) {
              try {
                const ReplacePlan plan = editor.Plan(c.pack, c.index, c.picture, options);
                if (!plan.Ok()) {
                  refusals.push_back(c.file + ": " + plan.message);
                  continue;
                }
                editor.Apply(s.image, plan);
                replaced.push_back(nlohmann::ordered_json{{"pack", c.pack},
                                                          {"index", c.index},
                                                          {"id", Hex(plan.entry.id, 4)},
                                                          {"moved", plan.moved},
                                                          {"encoded_bytes", plan.encodedBytes}});
                table += "  " + Printable(c.file) + ": " + Dec(plan.encodedBytes) + " bytes " +
                         (plan.moved ? "moved to " : "in place at ") + Hex(plan.address, 8) + "\n";
              } catch (const QuillError& e) {
                refusals.push_back(c.file + ": " + e.what());
              }
            }
            if (!refusals.empty()) {
              std::string message = Dec(static_cast<std::uint32_t>(refusals.size())) +
                                    " pictures cannot be replaced, so nothing was written:";
              for (const std::string& r : refusals) message += "\n  " + r;
              throw QuillError(message);
            }
            const std::size_t lines =
                editor.Write(o->out, o->patch.empty() ? nullptr : &o->patch, &s.image);
            const std::uint64_t changed = editor.ChangedBytes();
            if (o->json) {
              nlohmann::ordered_json sk = nlohmann::ordered_json::array();
              for (const std::string& p : skipped) sk.push_back(FileNameText(p));
              PrintJson(nlohmann::ordered_json{{"replaced", replaced},
                                               {"unchanged", unchanged},
                                               {"skipped", sk},
                                               {"changed_bytes", changed}});
            } else {
              std::cout << "Replaced " << replaced.size() << " pictures, " << unchanged
                        << " unchanged, " << skipped.size() << " skipped\n"
                        << table;
              for (const std::string& p : skipped)
                std::cout << "  skipped " << Printable(p) << "\n";
              std::cout << "Wrote " << o->out << ": " << changed << " bytes changed\n";
              if (!o->patch.empty())
                std::cout << "Wrote " << o->patch << ": " << lines << " lines\n";
            }
            return 0;
          }};
}

}  // namespace quill::cli
