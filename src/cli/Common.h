// What the subcommands share: argument parsing, the window's order of steps for loading an
// image and a pack, progress on a terminal, and writing to standard output.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace quill {
struct Session;
}

namespace quill::cli {

// A flash address: hexadecimal with a 0x prefix or as 8 digits without one (as messages and
// the list's IMG_adr print it), or decimal (as the list's last columns hold it).
std::uint32_t ParseAddress(const std::string& text);
// The same as a check of an option's value, so that a malformed address is a usage error.
CLI::Validator AddressValidator();
// RRGGBB in hexadecimal to a colour value (red in bits 0-7).
std::uint32_t ParseColour(const std::string& text);
// The folder with a trailing separator, as the core's file names expect it.
std::string WithSlash(std::string dir);

void PrintJson(const nlohmann::ordered_json& j);

// Adds --pack J (0 to 22) bound to pack.
CLI::Option* AddPackOption(CLI::App* sub, int& pack);

// "Load RAW" of image as the window does it. When discovery succeeds but pack 0 cannot be
// listed, the window keeps the other packs within reach: so does this, printing the listing's
// message as a warning, unless pack 0 is the one asked for (then it is the command's error).
// Returns that message, or "" when pack 0 was listed; with warn false it is only returned.
std::string LoadImage(Session& s, const std::string& image, int pack = -1, bool warn = true);

// The window's order of steps: the background (when given), "Load RAW" of image, then the
// change to pack's tab.
void LoadPack(Session& s, const std::string& image, int pack,
              const std::string* background = nullptr);

// Flushes standard output; raises "Cannot write to standard output: <reason>" when any of
// the command's output was lost (a full disk, a closed descriptor), so that no lost output
// passes for success.
void FlushStandardOutput();

// A line on stderr, "quillrake-cli: warning: <message>", after clearing a progress line.
void Warn(const std::string& message);
// Clears the progress line on a terminal, so that a message does not stand after it.
void ClearProgressLine();

// Raises "--<option> needs a file name" when the option was given with an empty value.
void RequireFileName(const CLI::App* sub, const char* option, const std::string& value);

// A file that a command names, and how its messages name it: "OUT", "--png", or for an input
// what it is, "the new picture".
struct NamedFile {
  std::string what, path;
};
// Refuses, before any work, an output that is one of the inputs or another output, by any
// path (a link, another spelling; a name not taken yet by its folder): "<what> <path> is <input
// what> (<input path>), which is never written; name another file", "<what> and <what> are
// both <path>; name two files". Outputs without a name are left out.
void RefuseOverlaps(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

// Shows the progress bar's state on stderr while it is a terminal, or hands it to the sink
// when one is set.
void InstallProgress(Session& s, const std::string& label);

// Where progress goes instead of a terminal (a caller that shows its own bar): the label, the
// position and the maximum while the bar is shown. An empty sink turns this off.
using ProgressSink = std::function<void(const std::string& label, int position, int max)>;
void SetProgressSink(ProgressSink sink);

}  // namespace quill::cli
