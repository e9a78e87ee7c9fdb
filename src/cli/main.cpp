// quillrake-cli: the tool's commands without a window, over whole packs and images.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "SampleImage.h"
#include "base/Platform.h"
#include "catalogue/Discovery.h"
#include "catalogue/PackList.h"
#include "cli/Output.h"
#include "decode/ShowPicture.h"
#include "export/Encoder.h"
#include "export/Export.h"
#include "menu/MenuBrowser.h"
#include "patch/PatchLines.h"
#include "session/Errors.h"
#include "session/Session.h"
#include "session/Text.h"

namespace fs = std::filesystem;
using namespace quill;

namespace {

struct Options {
  std::string image, langpack, picture, out, png, preview, background = "000000", file, address;
  std::string langpackOut;
  int pack = 0;
  bool all = false, json = false;
};

std::uint32_t ParseAddress(const std::string& text) {
  std::string_view t = text;
  try {
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
      std::size_t used = 0;
      unsigned long long v = std::stoull(std::string(t.substr(2)), &used, 16);
      if (used == t.size() - 2 && v <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(v);
    } else {
      return CellToAddress(t);
    }
  } catch (const std::logic_error&) {
  }
  throw QuillError("'" + text + "' is not an address (decimal, or hexadecimal with 0x)");
}

std::uint32_t ParseColour(const std::string& text) {
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + text + "' is not a colour; give RRGGBB in hexadecimal");
  }
  const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

std::string WithSlash(std::string dir) {
  if (dir.empty()) dir = ".";
  if (!IsPathSeparator(dir.back())) dir.push_back('/');
  return dir;
}

void PrintJson(const nlohmann::ordered_json& j) {
  std::cout << j.dump(2) << "\n";
}

// The window's order of steps: background, "Load RAW", then the change to the pack's tab.
void LoadPack(Session& s, const Options& o, bool withBackground) {
  if (withBackground) {
    s.panel3Colour = ParseColour(o.background);
    s.previewBitmap.Fill(s.panel3Colour);
  }
  LoadFF1Click(s, o.image);
  if (o.pack != 0) {
    if (s.tabCaptions[static_cast<std::size_t>(o.pack)].empty()) {
      throw QuillError(o.image + " has no pack " + std::to_string(o.pack));
    }
    PageControl2Change(s, o.pack);
  }
}

void InstallProgress(Session& s, const std::string& label) {
  if (!::isatty(STDERR_FILENO)) return;
  s.onProgress = [&s, label] {
    const ProgressBar& p = s.progressBar1;
    if (p.visible) {
      std::fprintf(stderr, "\r%s %d/%d", label.c_str(), p.position, p.max);
    } else {
      std::fprintf(stderr, "\r\033[K");
    }
    std::fflush(stderr);
  };
}

int RunInfo(const Options& o) {
  Session s;
  LoadFF1Click(s, o.image);
  if (o.json) {
    PrintJson(InfoJson(s));
  } else {
    std::cout << InfoText(s);
  }
  return 0;
}

int RunList(const Options& o) {
  Session s;
  LoadPack(s, o, false);
  if (o.json) {
    PrintJson(ListJson(s));
  } else {
    std::cout << ListText(s);
  }
  return 0;
}

void SaveOutputs(Session& s, const Options& o) {
  if (!o.png.empty()) s.currentPicture.SavePngFile(o.png);
  if (!o.preview.empty()) {
    PngPicture preview;
    preview.AssignFromBitmap(s.previewBitmap);
    preview.SavePngFile(o.preview);
  }
}

int RunShow(const Options& o) {
  Session s;
  RecordingClipboard clipboard;
  s.clipboard = &clipboard;
  const std::uint32_t address = ParseAddress(o.address);
  LoadPack(s, o, true);
  clipboard.Reset();
  ShowPicture(s, address);
  SaveOutputs(s, o);
  if (o.json) {
    PrintJson(ShowJson(s, address, clipboard.Text()));
  } else {
    std::cout << ShowText(s, address, clipboard.Text());
  }
  return 0;
}

std::string SafeFolderName(int index, const std::string& name) {
  std::string out = (index < 10 ? "0" : "") + std::to_string(index) + "_";
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.';
    out.push_back(ok ? c : '_');
  }
  // Windows drops the dots at the end of a folder name; they become '_' so that the folder
  // is named as the listing says on every system. The '_' after the index ends the walk.
  for (std::size_t k = out.size(); out[k - 1] == '.'; --k) out[k - 1] = '_';
  return out;
}

int RunExport(const Options& o) {
  Session s;
  RecordingClipboard clipboard;
  s.clipboard = &clipboard;
  const fs::path out = PathFromUtf8(o.out);
  fs::create_directories(out);
  std::vector<std::string> written;
  if (!o.all) {
    LoadPack(s, o, false);
    InstallProgress(s, "export");
    SaveALLasPNG1Click(s, WithSlash(o.out), &written);
  } else {
    LoadFF1Click(s, o.image);
    for (int j = 0; j < PackTabCount; ++j) {
      if (s.tabCaptions[static_cast<std::size_t>(j)].empty()) continue;
      if (j != 0) PageControl2Change(s, j);
      const std::string folder = SafeFolderName(j, s.tabCaptions[static_cast<std::size_t>(j)]);
      fs::create_directories(out / folder);
      InstallProgress(s, folder);
      SaveALLasPNG1Click(s, WithSlash(Utf8FromPath(out / folder)), &written);
    }
  }
  const std::string prefix = WithSlash(o.out);
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (auto& p : written) files.push_back(Latin1ToUtf8(p.substr(prefix.size())));
  if (o.json) {
    PrintJson(nlohmann::ordered_json{{"written", written.size()}, {"files", files}});
  } else {
    std::cout << "Wrote " << written.size() << " PNG files into " << o.out << "\n";
  }
  return 0;
}

int RunEncode(const Options& o) {
  Session s;
  RecordingClipboard clipboard;
  s.clipboard = &clipboard;
  if (!o.image.empty()) LoadFF1Click(s, o.image);
  PngPicture picture;
  picture.LoadPngFile(o.picture);
  picture.AddAlpha();
  clipboard.Reset();
  const std::size_t n = EncodePicture(s, picture, WithSlash(o.out));
  SaveOutputs(s, o);
  if (o.json) {
    nlohmann::ordered_json j = ShowJson(s, EncoderTarget, clipboard.Text());
    j["encoded_bytes"] = n;
    PrintJson(j);
  } else {
    std::cout << "Encoded " << n << " bytes at " << Hex(EncoderTarget, 8) << "\n"
              << ShowText(s, EncoderTarget, clipboard.Text());
  }
  return 0;
}

int RunMenu(const Options& o) {
  Session s;
  Button3Click(s, o.image, o.langpack);
  if (o.json) {
    PrintJson(MenuJson(s));
  } else {
    std::cout << MenuText(s);
  }
  return 0;
}

int RunVkp(const Options& o) {
  std::string text;
  if (o.file.empty() || o.file == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream in(o.file, std::ios::binary);
    if (!in) throw QuillError("Cannot open file " + o.file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) throw QuillError("I/O error reading " + o.file);
  }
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
}

void WriteBytes(const std::string& path, const void* data, std::size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw QuillError("Cannot create file " + path);
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  f.close();
  if (!f) throw QuillError("Cannot write file " + path);
}

int RunSample(const Options& o) {
  const auto image = sample::BuildSampleImage();
  WriteBytes(o.file, image.data(), image.size());
  if (!o.langpackOut.empty()) {
    const std::string pack = sample::BuildSampleLanguagePack();
    WriteBytes(o.langpackOut, pack.data(), pack.size());
  }
  std::cout << "Wrote sample image " << o.file << " (" << image.size() << " bytes)\n";
  if (!o.langpackOut.empty()) std::cout << "Wrote language pack " << o.langpackOut << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"quillrake-cli: pictures, menus and patch lines of firmware flash images"};
  app.set_version_flag("--version", "quillrake-cli 0.7");
  app.require_subcommand(1);
  // A path such as /tmp/x.png is a path, never a Windows-style /option.
  app.allow_windows_style_options(false);
  Options o;

  auto* info = app.add_subcommand("info", "Find the pack table and show what the labels show");
  info->add_option("IMAGE", o.image, "Firmware flash image (.raw)")->required();
  info->add_flag("--json", o.json, "Print one JSON document");

  auto addPack = [&](CLI::App* sub) {
    return sub->add_option("--pack", o.pack, "Pack index (tab), 0 to 22")
        ->check(CLI::Range(0, PackTabCount - 1));
  };
  auto* list = app.add_subcommand("list", "List the pictures of a pack as the grid shows them");
  list->add_option("IMAGE", o.image, "Firmware flash image (.raw)")->required();
  addPack(list);
  list->add_flag("--json", o.json, "Print one JSON document");

  auto* show = app.add_subcommand("show", "Decode one picture");
  show->add_option("IMAGE", o.image, "Firmware flash image (.raw)")->required();
  show->add_option("ADDRESS", o.address, "Flash address: decimal, or hexadecimal with 0x")
      ->required();
  addPack(show);
  show->add_option("--png", o.png, "Save the decoded picture (RGBA)");
  show->add_option("--preview", o.preview, "Save the preview over the background (RGB)");
  show->add_option("--background", o.background, "Background colour RRGGBB (default 000000)");
  show->add_flag("--json", o.json, "Print one JSON document");

  auto* exp = app.add_subcommand("export", "Save the pictures of a pack, or of every pack, as PNG");
  exp->add_option("IMAGE", o.image, "Firmware flash image (.raw)")->required();
  exp->add_option("--out", o.out, "Output folder (created when missing)")->required();
  auto* packOpt = addPack(exp);
  exp->add_flag("--all", o.all, "Every pack, each into its own folder")->excludes(packOpt);
  exp->add_flag("--json", o.json, "Print one JSON document");

  auto* enc = app.add_subcommand("encode", "Encode a PNG into the run-length palette form");
  enc->add_option("PICTURE", o.picture, "PNG picture")->required();
  enc->add_option("--out", o.out, "Folder for tst1.obj and tst.obj")->required();
  enc->add_option("--image", o.image, "Firmware flash image to load first");
  enc->add_option("--png", o.png, "Save the picture as decoded back");
  enc->add_flag("--json", o.json, "Print one JSON document");

  auto* menu = app.add_subcommand("menu", "Show the main-menu tree with a language pack");
  menu->add_option("IMAGE", o.image, "Firmware flash image (.raw)")->required();
  menu->add_option("LANGPACK", o.langpack, "Language pack (.txt)")->required();
  menu->add_flag("--json", o.json, "Print one JSON document");

  auto* vkp = app.add_subcommand("vkp", "Convert patch lines (stdin when no FILE)");
  vkp->add_option("FILE", o.file, "Patch text");

  auto* smp = app.add_subcommand("sample", "Write a demonstration firmware image");
  smp->add_option("FILE", o.file, "Image to write")->required();
  smp->add_option("--langpack", o.langpackOut, "Also write a matching language pack");

  BinaryStandardStreams();
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  try {
    if (*info) return RunInfo(o);
    if (*list) return RunList(o);
    if (*show) return RunShow(o);
    if (*exp) return RunExport(o);
    if (*enc) return RunEncode(o);
    if (*menu) return RunMenu(o);
    if (*vkp) return RunVkp(o);
    if (*smp) return RunSample(o);
  } catch (const QuillError& e) {
    std::cerr << "quillrake-cli: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quillrake-cli: " << e.what() << "\n";
    return 1;
  }
  return 2;
}
