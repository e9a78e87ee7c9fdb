// sample: a demonstration image (and language pack) that the tool can open.
#include <fstream>
#include <iostream>
#include <memory>

#include "SampleImage.h"
#include "base/Error.h"
#include "cli/Commands.h"
#include "cli/Common.h"

namespace quill::cli {

namespace {

void WriteBytes(const std::string& path, const void* data, std::size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw QuillError("Cannot create file " + path);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  f.close();
  if (!f) throw QuillError("Cannot write file " + path);
}

}  // namespace

Command AddSampleCommand(CLI::App& app) {
  struct Options {
    std::string file, langpack;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("sample", "Write a demonstration firmware image");
  sub->add_option("FILE", o->file, "Image to write")->required();
  sub->add_option("--langpack", o->langpack, "Also write a matching language pack");
  return {sub, [o] {
            const auto image = sample::BuildSampleImage();
            WriteBytes(o->file, image.data(), image.size());
            if (!o->langpack.empty()) {
              const std::string pack = sample::BuildSampleLanguagePack();
              WriteBytes(o->langpack, pack.data(), pack.size());
            }
            std::cout << "Wrote sample image " << o->file << " (" << image.size() << " bytes)\n";
            if (!o->langpack.empty()) std::cout << "Wrote language pack " << o->langpack << "\n";
            return 0;
          }};
}

}  // namespace quill::cli
