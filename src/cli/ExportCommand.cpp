// export: "Save ALL as PNG" of one pack, or of every pack into a folder of its own.
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/Platform.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "export/ExportFolder.h"
#include "session/CatalogueCommands.h"
#include "session/ExportCommands.h"
#include "session/Session.h"

namespace fs = std::filesystem;

namespace quill::cli {

Command AddExportCommand(CLI::App& app) {
  struct Options {
    std::string image, out;
    int pack = 0;
    bool all = false, json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("export", "Save the pictures of a pack, or of every pack, as PNG");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_option("--out", o->out, "Output folder (created when missing)")->required();
  auto* packOption = AddPackOption(sub, o->pack);
  sub->add_flag("--all", o->all, "Every pack, each into its own folder")->excludes(packOption);
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            Session s;
            RecordingClipboard clipboard;
            s.clipboard = &clipboard;
            const fs::path out = PathFromUtf8(o->out);
            fs::create_directories(out);
            std::vector<std::string> written;
            if (!o->all) {
              LoadPack(s, o->image, o->pack);
              InstallProgress(s, "export");
              SaveALLasPNG1Click(s, WithSlash(o->out), &written);
            } else {
              LoadFF1Click(s, o->image);
              for (int j = 0; j < PackTabCount; ++j) {
                if (s.tabCaptions[static_cast<std::size_t>(j)].empty()) continue;
                if (j != 0) PageControl2Change(s, j);
                const std::string folder =
                    PackFolderName(j, s.tabCaptions[static_cast<std::size_t>(j)]);
                fs::create_directories(out / folder);
                InstallProgress(s, folder);
                SaveALLasPNG1Click(s, WithSlash(Utf8FromPath(out / folder)), &written);
              }
            }
            const std::string prefix = WithSlash(o->out);
            nlohmann::ordered_json files = nlohmann::ordered_json::array();
            for (auto& p : written) files.push_back(Latin1ToUtf8(p.substr(prefix.size())));
            if (o->json) {
              PrintJson(nlohmann::ordered_json{{"written", written.size()}, {"files", files}});
            } else {
              std::cout << "Wrote " << written.size() << " PNG files into " << o->out << "\n";
            }
            return 0;
          }};
}

}  // namespace quill::cli
