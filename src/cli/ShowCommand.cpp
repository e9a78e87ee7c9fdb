// show: one picture decoded, with its report, and saved as PNG when asked.
#include <iostream>
#include <memory>

#include "base/Files.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill::cli {

Command AddShowCommand(CLI::App& app) {
  struct Options {
    std::string image, address, png, preview, background = "000000";
    int pack = 0;
    bool json = false;
  };
  // Shared with the action below, because CLI11 fills these members during parsing, when this
  // function has already returned.
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("show", "Decode one picture");
  sub->add_option("IMAGE", o->image, "Firmware flash image (.raw)")->required();
  sub->add_option("ADDRESS", o->address,
                  "Flash address: 8 hex digits (with or without 0x, as the list's IMG_adr shows "
                  "it), or decimal (as its last columns hold it)")
      ->required();
  AddPackOption(sub, o->pack);
  sub->add_option("--png", o->png, "Save the decoded picture (RGBA)");
  sub->add_option("--preview", o->preview, "Save the preview over the background (RGB)");
  sub->add_option("--background", o->background, "Background colour RRGGBB (default 000000)");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub] {
            Session s;
            RequireFileName(sub, "png", o->png);
            // The output names are checked before the image is loaded, so a bad target is refused
            // before any decoding is done.
            if (!o->png.empty()) CheckFileTarget(o->png);
            RequireFileName(sub, "preview", o->preview);
            const std::vector<NamedFile> outputs = {{"--png", o->png}, {"--preview", o->preview}};
            // The two outputs are compared with each other and with the image, which is only an
            // input here and must not be overwritten by a picture.
            RefuseOverlaps(outputs, {{"the image", o->image}});
            // Parsed ahead of LoadPack, so a mistyped address fails without waiting for the image.
            const std::uint32_t address = ParseAddress(o->address);
            LoadPack(s, o->image, o->pack, &o->background);
            // The session carries the state between these calls: the pack must be loaded before a
            // picture can be shown, and the picture shown before SavePictureOutputs, which gets
            // the session and not the decode result.
            const DecodeResult shown = ShowPicture(s, address);
            SavePictureOutputs(s, o->png, o->preview);
            // The report comes after the saving, so if a save throws, standard output carries no
            // report of a picture that was not saved.
            if (o->json) {
              PrintJson(ShowJson(s, address, shown));
            } else {
              std::cout << ShowText(s, address, shown);
            }
            return 0;
          }};
}

}  // namespace quill::cli
