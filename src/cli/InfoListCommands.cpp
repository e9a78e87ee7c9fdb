// info: what "Load RAW" finds; list: the grid of a pack.
#include <iostream>
#include <memory>

#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "session/Session.h"

namespace quill::cli {

// Prints what a firmware image holds, either a summary of the whole image or the pictures of one
// pack, as text or JSON. Each action creates its own Session, loads the image into it and hands it
// to a printer; the load has to come first because the printers take their data from the session
// alone.
Command AddInfoCommand(CLI::App& app) {
  struct Options {
    std::string image;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("info", "Find the pack table and show what the labels show");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            Session s;
            LoadImage(s, o->image);
            if (o->json) {
              PrintJson(InfoJson(s));
            } else {
              std::cout << InfoText(s);
            }
            return 0;
          }};
}

Command AddListCommand(CLI::App& app) {
  struct Options {
    std::string image;
    int pack = 0;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("list", "List the pictures of a pack as the grid shows them");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  AddPackOption(sub, o->pack);
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o] {
            Session s;
            LoadPack(s, o->image, o->pack);
            if (o->json) {
              // Written straight to the stream, unlike the info command, which hands a finished
              // document to PrintJson.
              WriteListJson(std::cout, s);
            } else {
              std::cout << ListText(s);
            }
            return 0;
          }};
}

}  // namespace quill::cli
