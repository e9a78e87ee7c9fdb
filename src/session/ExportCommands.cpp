#include "session/ExportCommands.h"

#include <map>
#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/Error.h"
#include "base/Text.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

std::string ExportPicture(Session& s, int row, const std::string& folder) {
  const std::uint32_t address = CellToAddress(s.grid.Cell(GridColumn::Address, row));
  ShowPicture(s, address);
  std::string path = folder + s.grid.Cell(GridColumn::Id, row) + ".png";
  s.currentPicture.SavePngFile(path);
  return path;
}

std::string SaveRowAsPng(Session& s, const std::string& folder) {
  return ExportPicture(s, s.grid.CurrentRow(), folder);
}

namespace {

std::string BeyondTheEnd(const FirmwareImage& image) {
  return "it lies beyond the end of the file (" + Hex(image.BaseAddress() + image.Stored(), 8) +
         ")";
}

}  // namespace

ExportSummary ExportListedPack(Session& s, const std::string& folder,
                               const ExportSettings& settings, bool showLast) {
  ExportWorkers workers(settings);
  return ExportListedPack(s, folder, workers, showLast);
}

ExportSummary ExportListedPack(Session& s, const std::string& folder, ExportWorkers& workers,
                               bool showLast) {
  s.progress.visible = true;
  s.progress.max = s.grid.RowCount() - 2;
  s.progress.position = 0;  // not where the listing left it
  s.ProgressChanged();

  // The rows are read first. The first one whose column 8 is not a number ends the run
  // once the rows before it are saved, as it would going one row after the other.
  std::vector<ExportTarget> targets;
  std::vector<int> rows;
  std::optional<QuillError> conversionFailure;
  for (int row = 1; row <= s.grid.RowCount() - 2; ++row) {
    try {
      targets.push_back({CellToAddress(s.grid.Cell(GridColumn::Address, row)),
                         folder + s.grid.Cell(GridColumn::Id, row) + ".png"});
      rows.push_back(row);
    } catch (const QuillError& e) {
      conversionFailure = e;
      break;
    }
  }

  DecodeOptions options;
  options.iconPack = IsIconPackName(s.ActiveTabCaption());
  ExportRun run;
  // The pictures were decoded out of the window's sight: the last one is shown again, which
  // gives the same picture, report and palette, since a decode sets every palette entry it
  // reads before it reads them.
  auto showLastPicture = [&] {
    if (!run.lastDecoded || !showLast) return;
    if (run.lastRleDataAddress) s.SetClipboardText(Hex(*run.lastRleDataAddress, 8));
    ShowPicture(s, targets[*run.lastDecoded].address);
  };
  try {
    ExportPictures(
        s.image, targets, options, s.palette, s.pixelBitBuffer, workers, run,
        [&s](const ExportRun& r) {
          s.progress.position = static_cast<int>(r.done);
          s.ProgressChanged();
        },
        s.cancel);
  } catch (const QuillError&) {
    showLastPicture();
    throw;
  }
  showLastPicture();
  if (conversionFailure && !run.cancelled) throw *conversionFailure;
  s.progress.visible = false;
  s.ProgressChanged();

  ExportSummary summary;
  summary.pictures = run.saved;
  summary.cancelled = run.cancelled;
  std::size_t next = 0;
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < run.done; ++i) {
    if (next < run.skipped.size() && run.skipped[next].index == i) {
      // A picture past the end of a file cut short: that is why, whatever decoding said.
      const bool beyond = targets[i].address - s.image.BaseAddress() >= s.image.Stored();
      summary.skipped.push_back(
          {targets[i].path, beyond ? BeyondTheEnd(s.image) : run.skipped[next].reason, beyond});
      ++next;
    } else {
      if (seen.insert(targets[i].path).second) summary.files.push_back(targets[i].path);
      summary.saved.push_back({targets[i].path, rows[i], targets[i].address, run.pixelHashes[i]});
    }
  }
  return summary;
}

std::string BeyondTheEndLine(const ExportSummary& summary) {
  std::size_t beyond = 0;
  const std::string* reason = nullptr;
  for (const auto& k : summary.skipped) {
    if (!k.beyondTheEnd) continue;
    ++beyond;
    reason = &k.reason;
  }
  if (beyond == 0) return "";
  // Appended piece by piece: GCC 12's -Wrestrict misreads "literal" + temporary at -O3.
  std::string line = Dec(static_cast<std::uint32_t>(beyond));
  if (beyond == 1) {
    line += " picture: ";
    line += *reason;
  } else {
    line += " pictures: they lie";
    line += reason->substr(std::string_view("it lies").size());
  }
  return line;
}

std::string SkippedPicturesMessage(const ExportSummary& summary) {
  const std::size_t n = summary.skipped.size();
  if (n == 0) return "";
  std::size_t packs = 0;
  for (const auto& k : summary.skipped) packs += !k.path.empty() && k.path.back() == '/';
  auto count = [](std::size_t k, const char* one, const char* many) {
    return Dec(static_cast<std::uint32_t>(k)) + " " + (k == 1 ? one : many);
  };
  std::string text = "Skipped ";
  if (n > packs) text += count(n - packs, "picture", "pictures") + " that cannot be saved as PNG";
  if (n > packs && packs > 0) text += " and ";
  if (packs > 0) text += count(packs, "pack", "packs") + " that cannot be listed";
  text += ":";
  // Pictures past the end of a file cut short in one line; the others one by one.
  constexpr std::size_t Shown = 20;
  std::size_t shown = 0, others = 0;
  for (const auto& k : summary.skipped) {
    if (k.beyondTheEnd) continue;
    ++others;
    if (shown < Shown) {
      text += "\n" + k.path + ": " + k.reason;
      ++shown;
    }
  }
  if (others > shown) text += "\nand " + Dec(static_cast<std::uint32_t>(others - shown)) + " more";
  if (const std::string line = BeyondTheEndLine(summary); !line.empty()) {
    text += '\n';
    text += line;
  }
  return text;
}

ExportSummary ExportEveryPack(Session& s, const std::string& out, const ExportSettings& settings,
                              const EveryPackOptions& options) {
  ExportSummary all;
  ExportWorkers workers(settings);
  ExportManifest manifest;
  // The picture each file holds in the end: the last saved under its name.
  std::map<std::string, std::size_t> entryOf;
  for (int j = 0; j < PackTabCount; ++j) {
    const std::string& caption = s.tabCaptions[static_cast<std::size_t>(j)];
    if (caption.empty()) continue;
    if (s.Cancelled()) {
      all.cancelled = true;
      break;
    }
    const std::string name = PackFolderName(j, caption);
    // A pack that cannot be listed is left out when the caller says so, as the window leaves
    // such a tab and goes on to the next; its folder is named in the summary.
    auto leaveOut = [&](const std::string& message) {
      all.skipped.push_back({out + name + "/", message});
      if (options.onUnlistablePack) options.onUnlistablePack(j, message);
    };
    if (j == 0 && !options.pack0Failure.empty()) {
      if (!options.onUnlistablePack) throw QuillError(options.pack0Failure);
      leaveOut(options.pack0Failure);
      continue;
    }
    if (j != 0 || options.listPack0) {
      try {
        // The listing moves the same progress bar as the saving; only pictures saved are
        // reported, so no count of listed entries shows among them.
        const HeldProgress held{s};
        ChoosePack(s, j);
      } catch (const QuillError& e) {
        if (!options.onUnlistablePack) throw;
        leaveOut(e.what());
        continue;
      }
    }
    CreateFolder(out + name);
    if (options.beforePack) options.beforePack(j, name);
    ExportSummary pack = ExportListedPack(s, out + name + "/", workers, options.showLast);
    for (const ExportSummary::Saved& saved : pack.saved) {
      ManifestPicture m;
      m.file = saved.path.substr(out.size());
      m.pack = static_cast<std::uint32_t>(j);
      m.index = static_cast<std::uint32_t>(saved.row - 1);
      m.id = static_cast<std::uint16_t>(
          std::stoul(s.grid.Cell(GridColumn::Id, saved.row), nullptr, 16));
      m.address = saved.address;
      m.pixels = saved.pixels;
      auto [it, added] = entryOf.emplace(m.file, manifest.pictures.size());
      if (added) {
        manifest.pictures.push_back(std::move(m));
      } else {
        manifest.pictures[it->second] = std::move(m);
      }
    }
    all.files.insert(all.files.end(), pack.files.begin(), pack.files.end());
    all.pictures += pack.pictures;
    all.skipped.insert(all.skipped.end(), pack.skipped.begin(), pack.skipped.end());
    ++all.packs;
    if (pack.cancelled) {
      all.cancelled = true;
      break;
    }
  }
  if (options.manifest) {
    manifest.image = *options.manifest;
    WriteExportManifest(out, manifest);
  }
  return all;
}

}  // namespace quill
