// menu: the main-menu tree with a language pack; vkp: patch line conversion.
#include <iostream>
#include <memory>

#include "base/Error.h"
#include "base/Files.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "patch/PatchLines.h"
#include "session/MenuCommands.h"
#include "session/Session.h"

namespace quill::cli {

// Holds two independent commands, one that shows a menu tree and one that converts patch text. The
// menu action opens image and language pack into a Session and prints from it. The conversion
// needs no session: it reads the whole text into memory, passes it line by line through
// ConvertPatchLine and writes each result with the line ending it found.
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
            OpenMenuTree(s, o->image, o->langpack);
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
  sub->footer(
      "Patch texts (as replace --patch and import --patch write them) hold one line per run of\n"
      "at most 16 changed bytes: ADDRESS: OLD NEW, the flash address in 8 upper-case hex\n"
      "digits, then the bytes as they were and as they become, as upper-case hex pairs without\n"
      "spaces, e.g. 4402082F: 1764 1303. A line that starts with ; is a comment (the first\n"
      "names the image and the pictures changed); lines end in CR LF. vkp rewrites every line\n"
      "longer than 25 characters: its characters 16 to 23 (counted from 1) are taken as four\n"
      "pairs and put back in the opposite order of pairs, which reverses the four bytes of a\n"
      "32-bit value written there; shorter lines pass unchanged, and converting twice gives\n"
      "the text back.");
  return {sub, [file] {
            // No name and "-" both mean standard input, and either source is held to the same size
            // limit.
            const std::vector<std::uint8_t> bytes = file->empty() || *file == "-"
                                                        ? ReadStandardInputLimited(MaxTextFileBytes)
                                                        : ReadFileLimited(*file, MaxTextFileBytes);
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            // Lines end at LF or CR LF and are written back with the same ending, one by one.
            std::size_t pos = 0;
            // For "ab\r\ncd" the first pass finds the LF at 3, converts "ab", writes CR LF and
            // moves to 4; the second finds no LF, converts "cd", adds no ending and stops at 6.
            while (pos < text.size()) {
              std::size_t lf = text.find('\n', pos);
              std::size_t end = lf == std::string::npos ? text.size() : lf;
              std::string_view line = text.substr(pos, end - pos);
              // A CR counts as part of the ending only when an LF follows; one at the very end of
              // the text stays in the line and goes to the conversion.
              const bool crlf = lf != std::string::npos && !line.empty() && line.back() == '\r';
              if (crlf) line.remove_suffix(1);
              std::cout << ConvertPatchLine(line);
              if (crlf) std::cout << '\r';
              if (lf != std::string::npos) std::cout << '\n';
              // Steps over the LF when there was one; otherwise end is already the size of the
              // text and the loop finishes.
              pos = end + (lf == std::string::npos ? 0 : 1);
            }
            return 0;
          }};
}

}  // namespace quill::cli
