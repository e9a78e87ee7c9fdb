// menu: the main-menu tree with a language pack; vkp: patch line conversion.
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "base/Error.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "patch/PatchLines.h"
#include "session/MenuCommands.h"
#include "session/Session.h"

namespace quill::cli {

Command AddMenuCommand(CLI::App& app) {
  struct Options {
    std::string image, langpack;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("menu", "Show the main-menu tree with a language pack");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_option("LANGPACK", o->langpack, "Language pack (.txt)")->required();
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            Session s;
            Button3Click(s, o->image, o->langpack);
            if (o->json) {
              PrintJson(MenuJson(s));
            } else {
              std::cout << MenuText(s);
            }
            return 0;
          }};
}

Command AddVkpCommand(CLI::App& app) {
  auto file = std::make_shared<std::string>();
  auto* sub = app.add_subcommand("vkp", "Convert patch lines (stdin when no FILE)");
  sub->add_option("FILE", *file, "Patch text");
  return {sub, [file] {
            std::string text;
            if (file->empty() || *file == "-") {
              text.assign(std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>());
            } else {
              std::ifstream in(*file, std::ios::binary);
              if (!in) throw QuillError("Cannot open file " + *file);
              text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
              if (in.bad()) throw QuillError("I/O error reading " + *file);
            }
            // Lines end at LF or CR LF and are written back with the same ending.
            std::string out;
            std::size_t pos = 0;
            while (pos < text.size()) {
              std::size_t lf = text.find('\n', pos);
              std::size_t end = lf == std::string::npos ? text.size() : lf;
              std::string_view line(text.data() + pos, end - pos);
              const bool crlf = lf != std::string::npos && !line.empty() && line.back() == '\r';
              if (crlf) line.remove_suffix(1);
              out += ConvertPatchLine(line);
              if (crlf) out += '\r';
              if (lf != std::string::npos) out += '\n';
              pos = end + (lf == std::string::npos ? 0 : 1);
            }
            std::cout << out;
            return 0;
          }};
}

}  // namespace quill::cli
