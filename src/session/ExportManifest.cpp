/*
 * Turns an export's record into JSON text and back. Writing builds the whole document in memory
 * before it touches the file; reading checks size, nesting, format mark and version, in that
 * order, before it takes a field. Names go out through Latin1ToUtf8 and come back through Narrow,
 * and hashes through Hex64 and ParseHex64, so each pair must change together. A QuillError or JSON
 * exception raised while the text is interpreted comes out as one QuillError that names the path.
 */
#include "session/ExportManifest.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/Error.h"
#include "base/Files.h"
#include "base/Platform.h"
#include "base/Text.h"
#include "firmware/FirmwareImage.h"

namespace quill {

namespace {

// A manifest of the largest export (65,536 pictures a pack in 23 packs) stays far below this.
constexpr std::uint64_t MaxManifestBytes = 256ull << 20;
// Its deepest nesting is 3 (document, list, entry); deeper input is refused before parsing.
constexpr int MaxDepth = 8;
constexpr const char* Format = "quillrake-export";
// Compared for equality on reading, so raising it makes manifests written with the old number
// unreadable.
constexpr int Version = 1;

std::string Hex64(std::uint64_t v) {
  return Hex(static_cast<std::uint32_t>(v >> 32), 8) + Hex(static_cast<std::uint32_t>(v), 8);
}

// Counts open brackets without parsing. Brackets inside strings are plain text, and a backslash
// keeps the quote after it from ending the string. Eight levels pass; the ninth opening bracket
// returns true.
bool TooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '[' || c == '{') {
      if (++depth > MaxDepth) return true;
    }
    if (c == ']' || c == '}') --depth;
  }
  return false;
}

// The checks come before stoull, which would accept a sign, leading blanks or 0x, and could raise
// std::out_of_range beyond 16 digits, which ReadExportManifest does not catch. Fewer digits are
// fine: 1F gives 31.
std::uint64_t ParseHex64(const std::string& text) {
  if (text.empty() || text.size() > 16 ||
      text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
    throw QuillError("'" + OneLine(text) + "' is not a hash");
  }
  return std::stoull(text, nullptr, 16);
}

// Undoes Latin1ToUtf8. Characters up to U+00FF take at most two UTF-8 bytes: C3 A9 gives (3 << 6)
// | 0x29 = 0xE9. C4 80 gives 0x100 and is refused, as are the lead bytes of longer sequences.
std::string Narrow(const nlohmann::json& j) {
  // Each character back to the byte it stands for.
  std::string out;
  const std::string utf8 = j.get<std::string>();
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned v = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
      if (v > 0xFF) throw QuillError("a text holds a character beyond Latin-1");
      out.push_back(static_cast<char>(v));
    } else {
      throw QuillError("a text holds a character beyond Latin-1");
    }
  }
  return out;
}

}  // namespace

ManifestImage IdentifyImage(const FirmwareImage& image, const std::string& firmware,
                            const std::string& fileName) {
  ManifestImage m;
  m.file = fileName;
  m.firmware = firmware;
  m.base = image.BaseAddress();
  m.bytes = image.Stored();
  std::uint64_t h = 0xCBF29CE484222325ull;
  const std::uint8_t* d = image.Data();
  // The xor comes before the multiplication, whose product wraps modulo 2^64. Another order or
  // constant would no longer match the hashes in manifests already written.
  for (std::uint64_t k = 0; k < m.bytes; ++k) h = (h ^ d[k]) * 0x100000001B3ull;
  m.hash = h;
  return m;
}

std::string ManifestText(const ExportManifest& manifest) {
  // Keeps keys in the order inserted; plain json would sort them by name.
  nlohmann::ordered_json j;
  j["format"] = Format;
  j["version"] = Version;
  const ManifestImage& im = manifest.image;
  j["image"] = {{"file", Latin1ToUtf8(im.file)},
                {"firmware", Latin1ToUtf8(im.firmware)},
                {"base", Hex(im.base, 8)},
                {"bytes", im.bytes},
                {"hash", Hex64(im.hash)}};
  // An explicit array, so that an export without pictures writes [] and not null.
  nlohmann::ordered_json pictures = nlohmann::ordered_json::array();
  for (const ManifestPicture& p : manifest.pictures) {
    pictures.push_back({{"file", Latin1ToUtf8(p.file)},
                        {"pack", p.pack},
                        {"index", p.index},
                        {"id", Hex(p.id, 4)},
                        {"address", Hex(p.address, 8)},
                        {"pixels", Hex64(p.pixels)}});
  }
  j["pictures"] = std::move(pictures);
  // ASCII only, whatever bytes the names hold: the same file on every system.
  return j.dump(1, ' ', true) + "\n";
}

void WriteExportManifest(const std::string& folder, const ExportManifest& manifest) {
  const std::string text = ManifestText(manifest);
  WriteFileAtomically(folder + ExportManifestName, text.data(), text.size());
}

std::optional<ExportManifest> ReadExportManifest(const std::string& folder) {
  const std::string path = folder + ExportManifestName;
  std::error_code ec;
  // With ec given, a failed check does not raise; it counts as no manifest.
  if (!std::filesystem::exists(PathFromUtf8(path), ec)) return std::nullopt;
  const std::vector<std::uint8_t> bytes = ReadFileLimited(path, MaxManifestBytes);
  const std::string text(bytes.begin(), bytes.end());
  try {
    if (TooDeep(text)) throw QuillError("it is nested too deeply");
    const nlohmann::json j = nlohmann::json::parse(text);
    if (!j.is_object() || j.value("format", "") != Format) throw QuillError("no format mark");
    if (j.value("version", 0) != Version) throw QuillError("a version this program does not read");
    ExportManifest m;
    const nlohmann::json& im = j.at("image");
    m.image.file = Narrow(im.at("file"));
    m.image.firmware = Narrow(im.at("firmware"));
    m.image.base = static_cast<std::uint32_t>(ParseHex64(im.at("base").get<std::string>()));
    m.image.bytes = im.at("bytes").get<std::uint64_t>();
    m.image.hash = ParseHex64(im.at("hash").get<std::string>());
    for (const nlohmann::json& p : j.at("pictures")) {
      ManifestPicture e;
      e.file = Narrow(p.at("file"));
      e.pack = p.at("pack").get<std::uint32_t>();
      e.index = p.at("index").get<std::uint32_t>();
      // Held in 64 bits until the range check: narrowed first, an ID of 1FFFF would pass as FFFF.
      const std::uint64_t id = ParseHex64(p.at("id").get<std::string>());
      const std::uint64_t address = ParseHex64(p.at("address").get<std::string>());
      if (id > 0xFFFF || address > 0xFFFFFFFFu) throw QuillError("an entry is out of range");
      e.id = static_cast<std::uint16_t>(id);
      e.address = static_cast<std::uint32_t>(address);
      e.pixels = ParseHex64(p.at("pixels").get<std::string>());
      m.pictures.push_back(std::move(e));
    }
    return m;
  } catch (const QuillError& e) {
    throw QuillError(path + " is not an export manifest (" + e.what() + ")");
  } catch (const nlohmann::json::exception& e) {
    throw QuillError(path + " is not an export manifest (" + e.what() + ")");
  }
}

}  // namespace quill
