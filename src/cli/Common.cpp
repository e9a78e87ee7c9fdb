/*
 * Carries the steps that subcommands have in common, from checking arguments to reporting lost
 * output. LoadPack sets the background, has LoadImage open the file, run discovery and list a
 * first pack, and then changes to the pack asked for. Progress and warnings share stderr, so
 * progressShown records whether an unfinished line stands there and Warn clears it before
 * printing. Failures are raised as QuillError for the caller to print.
 */
#include "cli/Common.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <utility>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "catalogue/PackTable.h"
#include "cli/Output.h"
#include "replace/ImageEditor.h"
#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill::cli {

std::uint32_t ParseAddress(const std::string& text) {
  std::string_view t = text;
  constexpr std::string_view HexDigits = "0123456789abcdefABCDEF";
  // With 0x, or 8 hexadecimal digits as messages and the list's IMG_adr print addresses.
  const bool prefixed = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
  // Eight digits count as hexadecimal even when all of them are decimal digits: 44020800 is the
  // flash address, and its decimal form is 1140983808, which has ten digits and takes the other
  // branch.
  if (prefixed || (t.size() == 8 && t.find_first_not_of(HexDigits) == std::string_view::npos)) {
    const std::string_view digits = prefixed ? t.substr(2) : t;
    // At most 8 digits, so the value fits 32 bits and stoul cannot go out of range.
    if (!digits.empty() && digits.size() <= 8 &&
        digits.find_first_not_of(HexDigits) == std::string_view::npos) {
      return static_cast<std::uint32_t>(std::stoul(std::string(digits), nullptr, 16));
    }
  } else if (!t.empty() && t.find_first_not_of("0123456789") == std::string_view::npos) {
    try {
      return CellToAddress(t);
    } catch (const QuillError&) {
    }
  }
  throw QuillError("'" + text +
                   "' is not an address (8 hexadecimal digits, with or without 0x, or decimal)");
}

CLI::Validator AddressValidator() {
  // CLI11 takes an empty result as valid and any other text as the usage error. The value itself
  // is left as typed, to be parsed again later.
  return CLI::Validator(
      [](std::string& text) {
        try {
          ParseAddress(text);
        } catch (const QuillError& e) {
          return std::string(e.what());
        }
        return std::string();
      },
      "ADDRESS");
}

std::uint32_t ParseColour(const std::string& text) {
  if (text.size() != 6 || text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + text + "' is not a colour; give RRGGBB in hexadecimal");
  }
  const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(text, nullptr, 16));
  // Swaps the outer bytes and keeps green in the middle: FF8000 becomes 0080FF.
  return ((v >> 16) & 0xFF) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

std::string WithSlash(std::string dir) {
  // An empty folder means the current one; a separator added straight to it would name the root.
  if (dir.empty()) dir = ".";
  if (!IsPathSeparator(dir.back())) dir.push_back('/');
  return dir;
}

void PrintJson(const nlohmann::ordered_json& j) {
  std::cout << j.dump(2) << "\n";
}

CLI::Option* AddPackOption(CLI::App* sub, int& pack) {
  return sub->add_option("--pack", pack, "Pack index (tab), 0 to 22")
      ->check(CLI::Range(0, PackTabCount - 1));
}

std::string LoadImage(Session& s, const std::string& image, int pack, bool warn) {
  s.image.OpenFirmwareImage(image);
  try {
    // Only discovery's messages get the file name put in front here; what opening raises passes
    // through unchanged.
    ShowPackTable(s);
  } catch (const QuillError& e) {
    throw QuillError(image + ": " + e.what());  // which file is not an image
  }
  // This warning does not depend on warn, which governs only the message of a failed listing.
  if (const auto cut = FindCutShort(s.image, FindPackTable(s.image))) {
    Warn(image + ": " + CutShortText(*cut));
  }
  try {
    SelectPack(s);
    ListPictures(s);
  } catch (const QuillError& e) {
    // A caller that asked for no pack passes -1 and gets the message back instead of an error.
    if (pack == 0) throw;
    if (warn) Warn(e.what());
    return e.what();
  }
  return "";
}

void LoadPack(Session& s, const std::string& image, int pack, const std::string* background) {
  if (background != nullptr) {
    s.backgroundColour = ParseColour(*background);
    s.previewBitmap.Fill(s.backgroundColour);
  }
  LoadImage(s, image, pack);
  if (pack != 0) {
    // pack must be 0 to 22, which the range check of AddPackOption ensures for the command line.
    // Pack 0 needs no step here, as LoadImage has listed it or raised.
    if (s.tabCaptions[static_cast<std::size_t>(pack)].empty()) {
      throw QuillError(image + " has no pack " + std::to_string(pack));
    }
    ChoosePack(s, pack);
  }
}

namespace {
bool progressShown = false;
ProgressSink progressSink;
}  // namespace

void SetProgressSink(ProgressSink sink) {
  progressSink = std::move(sink);
}

void ClearProgressLine() {
  if (!progressShown) return;
  // Back to the first column, then erase to the end of the line. Nothing is sent unless a line was
  // drawn, so redirected stderr gets no escape codes.
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  progressShown = false;
}

void FlushStandardOutput() {
  // std::cout writes through stdout's buffer: the first flush that fails leaves the reason.
  errno = 0;
  std::cout.flush();
  // Saved at once, because the next flush may overwrite errno; a later reason is used only when
  // this one is zero.
  int e = errno;
  if (std::fflush(stdout) != 0 && e == 0) e = errno;
  // Both streams remember earlier failures, so output lost long before this call is caught as
  // well, though then perhaps without a reason.
  if (!std::ferror(stdout) && std::cout.good()) return;
  throw QuillError("Cannot write to standard output" +
                   (e != 0 ? ": " + SystemReason(e) : std::string()));
}

void Warn(const std::string& message) {
  ClearProgressLine();
  std::fprintf(stderr, "quillrake-cli: warning: %s\n", Printable(message).c_str());
}

void RequireFileName(const CLI::App* sub, const char* option, const std::string& value) {
  const std::string name = std::string("--") + option;
  // Asked first because count raises for an option that the subcommand does not have.
  if (sub->get_option_no_throw(name) != nullptr && sub->count(name) > 0 && value.empty()) {
    throw QuillError(std::string("--") + option + " needs a file name");
  }
}

void RefuseOverlaps(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const NamedFile& out = outputs[k];
    if (out.path.empty()) continue;
    for (const NamedFile& in : inputs) {
      if (!in.path.empty() && SameTarget(out.path, in.path)) {
        throw QuillError(out.what + " " + out.path + " is " + in.what + " (" + in.path +
                         "), which is never written; name another file");
      }
    }
    // Starting at k + 1 compares each pair of outputs once and never an output with itself.
    for (std::size_t j = k + 1; j < outputs.size(); ++j) {
      if (!outputs[j].path.empty() && SameTarget(out.path, outputs[j].path)) {
        throw QuillError(out.what + " and " + outputs[j].what + " are both " + out.path +
                         "; name two files");
      }
    }
  }
}

void InstallProgress(Session& s, const std::string& label) {
  // A sink takes precedence over the terminal. The callback looks it up on each call, so it must
  // stay set for as long as s reports progress.
  if (progressSink) {
    s.onProgress = [&s, label] {
      const ProgressBar& p = s.progress;
      if (p.visible) progressSink(label, p.position, p.max);
    };
    return;
  }
  if (!::isatty(STDERR_FILENO)) return;
  TerminalEscapesOnStandardError();
  // label is copied because the callback outlives this call; s is held by reference, being the
  // session that owns the callback.
  s.onProgress = [&s, label] {
    const ProgressBar& p = s.progress;
    if (p.visible) {
      std::fprintf(stderr, "\r%s %d/%d", label.c_str(), p.position, p.max);
      std::fflush(stderr);
      progressShown = true;
    } else {
      ClearProgressLine();
    }
  };
}

}  // namespace quill::cli
