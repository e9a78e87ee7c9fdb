// export: "Save ALL as PNG" of one pack, or of every pack into a folder of its own.
#include <cstdio>
#include <iostream>
#include <memory>

#include "base/Platform.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "export/ExportFolder.h"
#include "session/ExportCommands.h"
#include "session/Session.h"

namespace quill::cli {

namespace {

std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The summary line: files, and pictures where an ID repeated, and what was left out: pictures
// that cannot be saved, packs that cannot be listed (named by their folder, ending in '/').
std::string SummaryText(const ExportSummary& summary, const std::string& out) {
  std::string text = "Wrote " + Count(summary.files.size(), "PNG file", "PNG files");
  if (summary.pictures != summary.files.size()) {
    text += " from " + Count(summary.pictures, "picture", "pictures");
  }
  text += " into " + out;
  std::size_t packs = 0;
  for (const auto& k : summary.skipped) packs += !k.path.empty() && k.path.back() == '/';
  const std::size_t pictures = summary.skipped.size() - packs;
  if (pictures > 0) {
    text += "; skipped " + Count(pictures, "picture", "pictures") + " that cannot be saved";
  }
  if (packs > 0) text += "; left out " + Count(packs, "pack", "packs") + " that cannot be listed";
  return text + "\n";
}

}  // namespace

Command AddExportCommand(CLI::App& app) {
  struct Options {
    std::string image, out;
    int pack = 0;
    unsigned jobs = 0;
    bool all = false, json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("export", "Save the pictures of a pack, or of every pack, as PNG");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_option("--out", o->out, "Output folder (created when missing)")->required();
  auto* packOption = AddPackOption(sub, o->pack);
  sub->add_flag("--all", o->all, "Every pack, each into its own folder")->excludes(packOption);
  sub->add_option("--jobs", o->jobs,
                  "Threads that compress and write the files (default: one per core; 1: all "
                  "on one thread)")
      ->check(CLI::Range(1, 1024));
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            Session s;
            ExportSettings settings;
            settings.jobs = o->jobs;
            const std::string out = WithSlash(o->out);
            ExportSummary summary;
            try {
              if (!o->all) {
                LoadPack(s, o->image, o->pack);
                CreateFolder(o->out);
                InstallProgress(s, "export");
                // Nothing shows the last picture here: it is not decoded a second time.
                summary = ExportListedPack(s, out, settings, false);
              } else {
                EveryPackOptions every;
                every.pack0Failure = LoadImage(s, o->image, -1, false);
                CreateFolder(o->out);
                every.beforePack = [&](int, const std::string& folder) {
                  InstallProgress(s, folder);
                };
                // A pack that cannot be listed is named with the skipped pictures below.
                every.onUnlistablePack = [](int, const std::string&) {};
                every.showLast = false;
                // The folder's manifest names the image by its file name only: the same
                // folder whatever path the image was given by.
                every.manifest = IdentifyImage(s.image, s.firmwareName,
                                               Utf8FromPath(PathFromUtf8(o->image).filename()));
                summary = ExportEveryPack(s, out, settings, every);
              }
            } catch (...) {
              // An error ends the run with the progress line still shown: clear it, so
              // that the message starts a line of its own.
              ClearProgressLine();
              throw;
            }
            // Named at the end, where no progress line is shown any more.
            ClearProgressLine();
            // Pictures past the end of a file cut short in one line; the others one by one.
            for (const auto& k : summary.skipped) {
              if (k.beyondTheEnd) continue;
              std::cerr << "quillrake-cli: skipped " << Printable(k.path) << ": "
                        << Printable(k.reason) << "\n";
            }
            if (const std::string line = BeyondTheEndLine(summary); !line.empty()) {
              std::cerr << "quillrake-cli: skipped " << line << "\n";
            }
            nlohmann::ordered_json files = nlohmann::ordered_json::array();
            for (auto& p : summary.files) files.push_back(Latin1ToUtf8(p.substr(out.size())));
            if (o->json) {
              nlohmann::ordered_json skipped = nlohmann::ordered_json::array();
              for (const auto& k : summary.skipped) {
                skipped.push_back({{"file", Latin1ToUtf8(k.path.substr(out.size()))},
                                   {"reason", Latin1ToUtf8(k.reason)}});
              }
              PrintJson(nlohmann::ordered_json{{"written", summary.files.size()},
                                               {"pictures", summary.pictures},
                                               {"files", files},
                                               {"skipped", skipped}});
            } else {
              std::cout << SummaryText(summary, o->out);
            }
            return 0;
          }};
}

}  // namespace quill::cli
