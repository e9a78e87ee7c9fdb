// encode: a PNG through the window's encoder, with its scratch files.
#include <filesystem>
#include <iostream>
#include <memory>

#include "base/Files.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"
#include "export/Encoder.h"
#include "picture/PngPicture.h"
#include "session/EncoderCommands.h"
#include "session/Session.h"

namespace quill::cli {

// Encodes a PNG into scratch files in a chosen folder and reports the picture as it decodes back.
// One Session carries the state: an optional image is loaded into it first, EncodePicture then
// works on it, and the saved PNG and the report are made from it afterwards. The target checks run
// before any picture is read or folder created, so a refused path leaves the disk as it was.
Command AddEncodeCommand(CLI::App& app) {
  struct Options {
    std::string picture, out, image, png;
    bool json = false;
  };
  auto o = std::make_shared<Options>();
  auto* sub = app.add_subcommand("encode", "Encode a PNG into the run-length palette form");
  sub->add_option("PICTURE", o->picture, "PNG picture")->required();
  sub->add_option("--out", o->out, "Folder for tst1.obj and tst.obj (created when missing)")
      ->required();
  sub->add_option("--image", o->image, "Firmware flash image to load first");
  sub->add_option("--png", o->png, "Save the picture as decoded back");
  sub->add_flag("--json", o->json, "Print one JSON document");
  return {sub, [o, sub] {
            Session s;
            RequireFileName(sub, "png", o->png);
            if (!o->png.empty()) CheckFileTarget(o->png);
            RefuseOverlaps({{"--png", o->png},
                            {"The scratch file", WithSlash(o->out) + "tst1.obj"},
                            {"The scratch file", WithSlash(o->out) + "tst.obj"}},
                           {{"the picture", o->picture}, {"the image", o->image}});
            if (!o->image.empty()) LoadImage(s, o->image);
            PngPicture picture;
            picture.LoadPngFile(o->picture, EncoderMaxPixels);
            picture.AddAlpha();
            // The folders made for --out go again, while still empty, when the encoding fails.
            namespace fs = std::filesystem;
            std::error_code ec;
            std::vector<fs::path> made;
            // Climbs from the wanted folder to the first one that exists: for a/b/c with only a
            // present, the list becomes a/b/c, a/b.
            for (fs::path p = PathFromUtf8(o->out); !p.empty() && !fs::exists(p, ec);
                 p = p.parent_path()) {
              made.push_back(p);
              // A root folder is its own parent, so without this test the climb would not end when
              // the root is missing.
              if (p == p.parent_path()) break;
            }
            fs::create_directories(PathFromUtf8(o->out));
            std::size_t n = 0;
            DecodeResult shown;
            try {
              n = EncodePicture(s, picture, WithSlash(o->out), &shown);
            } catch (...) {
              // The list runs from the deepest folder upwards, so a child goes before its parent.
              // Removing a folder that is not empty fails, and the error code form keeps that
              // failure from replacing the exception rethrown below.
              for (const fs::path& p : made) fs::remove(p, ec);
              throw;
            }
            SavePictureOutputs(s, o->png, "");
            if (o->json) {
              nlohmann::ordered_json j = ShowJson(s, EncoderTarget, shown);
              j["encoded_bytes"] = n;
              PrintJson(j);
            } else {
              std::cout << "Encoded " << n << " bytes at " << Hex(EncoderTarget, 8) << "\n"
                        << ShowText(s, EncoderTarget, shown);
            }
            return 0;
          }};
}

}  // namespace quill::cli
