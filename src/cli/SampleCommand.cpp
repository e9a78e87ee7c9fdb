// sample: a demonstration image (and language pack) that the tool can open.
#include <iostream>
#include <memory>

#include "SampleImage.h"
#include "base/Files.h"
#include "cli/Commands.h"
#include "cli/Common.h"

namespace quill::cli {

Command AddSampleCommand(CLI::App& app) {
  struct Options {
    std::string file, langpack;
  };
  // CLI11 stores the parsed values through references to these members after this function has
  // returned. The action's copy of the pointer keeps them alive until it runs.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("sample", "Write a demonstration firmware image");
  sub->add_option("FILE", o->file, "Image to write")->required();
  sub->add_option("--langpack", o->langpack, "Also write a matching language pack");
  return {sub, [o] {
            // Checked before anything is built or written, so one output cannot replace the other
            // when both names lead to the same file.
            RefuseOverlaps({{"FILE", o->file}, {"--langpack", o->langpack}}, {});
            const auto image = sample::BuildSampleImage();
            WriteFileAtomically(o->file, image.data(), image.size());
            if (!o->langpack.empty()) {
              const std::string pack = sample::BuildSampleLanguagePack();
              WriteFileAtomically(o->langpack, pack.data(), pack.size());
            }
            // Printed after both writes, so a failed write, reported by exception, leaves no line
            // claiming success.
            std::cout << "Wrote sample image " << o->file << " (" << image.size() << " bytes)\n";
            if (!o->langpack.empty()) std::cout << "Wrote language pack " << o->langpack << "\n";
            return 0;
          }};
}

}  // namespace quill::cli
