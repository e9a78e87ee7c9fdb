/*
 * Renders the state of a loaded session for the command line, as JSON documents or as plain text,
 * and saves the current picture and its preview as PNG files. Captions and the firmware name leave
 * by two routes: the JSON functions convert them from Latin-1 to UTF-8, while the text functions
 * pass them through the escaping code at the top. The functions take the session as const and work
 * out little themselves, so the caller must already have loaded the image, opened the pack, shown
 * the picture or built the menu tree whose output it asks for.
 */
#include "cli/Output.h"

#include <algorithm>
#include <sstream>

#include "base/Text.h"
#include "decode/PictureHeader.h"
#include "menu/MenuTree.h"
#include "session/Session.h"

namespace quill {

using json = nlohmann::ordered_json;

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes that starts at `at`, or 0.
std::size_t Utf8SequenceAt(std::string_view bytes, std::size_t at) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and the range
  // tests below would fail.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[at + k]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // C0 and C1 could start only overlong forms of ASCII, so two-byte leads begin at C2: C3 A9 gives
  // 2, C0 80 gives 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    // F0 followed by a byte under 90 would spell a value below U+10000, which has a shorter form.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  // The length test must come first, as it guards byte(1): a lone E2 at the end of the text
  // returns 0 without a read past the view.
  if (bytes.size() - at < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

// Steps over whole sequences, so a continuation byte where a character should start fails the
// text. Empty text passes, and so do control characters.
bool IsUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    if (static_cast<unsigned char>(bytes[at]) < 0x80) {
      ++at;
    } else if (const std::size_t n = Utf8SequenceAt(bytes, at); n != 0) {
      at += n;
    } else {
      return false;
    }
  }
  return true;
}

// Writes the high half of the byte first, so 0x9B becomes \x9B.
void AppendEscaped(std::string& out, unsigned char c) {
  static constexpr char Digits[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(Digits[c >> 4]);
  out.push_back(Digits[c & 0xF]);
}

}  // namespace

std::string Printable(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const auto c = static_cast<unsigned char>(bytes[at]);
    // n is 0 both for ASCII and for a byte that starts no valid sequence; the later branches tell
    // the two apart by c.
    const std::size_t n = c < 0x80 ? 0 : Utf8SequenceAt(bytes, at);
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(bytes[at + 1]) < 0xA0) {
      // U+0080 to U+009F: the C1 controls as a UTF-8 terminal reads them.
      AppendEscaped(out, c);
      AppendEscaped(out, static_cast<unsigned char>(bytes[at + 1]));
    } else if (n != 0) {
      out.append(bytes.substr(at, n));
    } else if (c < 0x20 || c >= 0x7F) {
      // Controls, and bytes of no UTF-8 character (a Latin-1 firmware text), which a UTF-8
      // terminal would show as replacement marks or take into a neighbour's sequence.
      AppendEscaped(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    // A stray byte moves the scan on by one only, so a good character after it survives: E9 41
    // comes out as \xE9 and then A.
    at += n != 0 ? n : 1;
  }
  return out;
}

// Cuts the message at its line feeds, since Printable would turn them into \x0A. A message ending
// in a line feed yields an empty last piece, which keeps the final break.
std::string PrintableMessage(std::string_view message) {
  std::string shown;
  for (std::size_t from = 0;;) {
    const std::size_t lf = message.find('\n', from);
    shown += Printable(message.substr(from, lf == std::string_view::npos ? lf : lf - from));
    if (lf == std::string_view::npos) break;
    shown += '\n';
    from = lf + 1;
  }
  return shown;
}

// nlohmann's dump throws by default on a string that is not UTF-8, so other names have to be
// escaped before they enter a document.
std::string FileNameText(std::string_view name) {
  return IsUtf8(name) ? std::string(name) : Printable(name);
}

json InfoJson(const Session& s) {
  json tabs = json::array();
  // Empty captions are kept here, so the position in the array is the tab's number; InfoText skips
  // them and prints the number.
  for (const auto& t : s.tabCaptions) tabs.push_back(Latin1ToUtf8(t));
  return json{{"base", s.baseText},
              {"pit", s.pitText},
              {"pack_count", s.packCountText},
              {"firmware_name", Latin1ToUtf8(s.firmwareName)},
              {"tabs", tabs}};
}

std::string InfoText(const Session& s) {
  std::ostringstream o;
  o << "Base        " << s.baseText << "\n"
    << "PIT         " << s.pitText << "\n"
    << "Pic Pack's  " << s.packCountText << "\n"
    << "Firmware    " << Printable(s.firmwareName) << "\n"
    << "Packs\n";
  for (int j = 0; j < PackTabCount; ++j) {
    if (s.tabCaptions[j].empty()) continue;
    o << (j < 10 ? "   " : "  ") << j << "  " << Printable(s.tabCaptions[j]) << "\n";
  }
  return o.str();
}

void WriteListJson(std::ostream& out, const Session& s) {
  out << "{\n"
      << "  \"pack\": " << s.activeTab << ",\n"
      << "  \"name\": " << json(Latin1ToUtf8(s.tabCaptions[s.activeTab])).dump() << ",\n"
      << "  \"column_count\": " << s.grid.ColCount() << ",\n"
      << "  \"row_count\": " << s.grid.RowCount() << ",\n"
      << "  \"rows\": [";
  // Row 0 and the last row of the grid are left out: 12 rows give r from 1 to 10. With two rows or
  // fewer the loop does not run and the array closes at once as [].
  const int last = s.grid.RowCount() - 2;
  for (int r = 1; r <= last; ++r) {
    out << (r == 1 ? "\n" : ",\n") << "    [\n";
    for (int c = 0; c < GridColumns; ++c) {
      out << "      " << json(Latin1ToUtf8(s.grid.Cell(c, r))).dump()
          << (c + 1 < GridColumns ? ",\n" : "\n");
    }
    out << "    ]";
  }
  out << (last >= 1 ? "\n  ]\n" : "]\n") << "}\n";
}

std::string ListText(const Session& s) {
  static const char* const Titles[] = {"ID",    "Xsz",     "Ysz",    "Type",    "RLE",
                                       "PALsz", "IMG_adr", "IMG_sz", "Address", "Size"};
  const int last = s.grid.RowCount() - 2;
  std::size_t width[10];
  for (int c = 0; c < 10; ++c) {
    width[c] = std::string_view(Titles[c]).size();
    // Widths are counted in bytes and cover the title and every listed row, so the columns line up
    // for one-byte characters.
    for (int r = 1; r <= last; ++r) width[c] = std::max(width[c], s.grid.Cell(c, r).size());
  }
  std::ostringstream o;
  // A grid of no rows or one row makes last negative, which is shown as 0 pictures.
  o << "Pack " << s.activeTab << ": " << Printable(s.tabCaptions[s.activeTab]) << " ("
    << (last < 0 ? 0 : last) << " pictures)\n";
  auto line = [&](auto cellOf) {
    std::string text;
    for (int c = 0; c < 10; ++c) {
      std::string cell = cellOf(c);
      const bool right = c == 1 || c == 2 || c == 8 || c == 9;
      // The min keeps this unsigned subtraction from wrapping round to a huge padding if a cell
      // were longer than its column.
      std::string pad(width[c] - std::min(width[c], cell.size()), ' ');
      text += right ? pad + cell : cell + pad;
      if (c < 9) text += "  ";
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    o << text << "\n";
  };
  line([&](int c) { return std::string(Titles[c]); });
  for (int r = 1; r <= last; ++r) line([&](int c) { return s.grid.Cell(c, r); });
  return o.str();
}

namespace {

// Empty when the picture has no run-length data address; ShowJson then gives null and ShowText
// "(unchanged)".
std::optional<std::string> ClipboardText(const DecodeResult& shown) {
  if (!shown.rleDataAddress) return std::nullopt;
  return Hex(*shown.rleDataAddress, 8);
}

}  // namespace

// Size, position and report come from the session, not from shown, so this must run before another
// picture is shown.
json ShowJson(const Session& s, std::uint32_t address, const DecodeResult& shown) {
  const std::optional<std::string> clip = ClipboardText(shown);
  json report = json::array();
  for (const auto& l : s.pictureReport) report.push_back(Latin1ToUtf8(l));
  return json{{"address", Hex(address, 8)},
              {"kind", KindName(KindOf(s.image.ReadU8(address)))},
              {"width", s.previewRect.width},
              {"height", s.previewRect.height},
              {"label2", s.sizeText},
              {"report", report},
              {"clipboard", clip ? json(*clip) : json(nullptr)},
              {"image1",
               {{"left", s.previewRect.left},
                {"top", s.previewRect.top},
                {"width", s.previewRect.width},
                {"height", s.previewRect.height}}}};
}

std::string ShowText(const Session& s, std::uint32_t address, const DecodeResult& shown) {
  const std::optional<std::string> clip = ClipboardText(shown);
  std::ostringstream o;
  o << "Address    " << Hex(address, 8) << "\n"
    << "Kind       " << KindName(KindOf(s.image.ReadU8(address))) << "\n"
    << "Size       " << s.sizeText << "\n"
    << "Image1     left " << s.previewRect.left << ", top " << s.previewRect.top << ", "
    << s.previewRect.width << " x " << s.previewRect.height << "\n"
    << "Clipboard  " << (clip ? *clip : std::string("(unchanged)")) << "\n"
    << "Report\n";
  for (const auto& l : s.pictureReport) o << "  " << l << "\n";
  return o.str();
}

namespace {

// Goes down the tree depth first, following indices into Nodes(). It ends only because no node is
// its own descendant.
json NodeJson(const Session& s, int index) {
  const MenuNode& n = s.menuTree.Nodes()[index];
  json details = json::array();
  for (const auto& l : ShowMenuItemDetails(s.image, s.languageTable, n.record))
    details.push_back(Latin1ToUtf8(l));
  json children = json::array();
  for (int c : n.children) children.push_back(NodeJson(s, c));
  return json{{"name", Latin1ToUtf8(n.caption)},
              {"record", Hex(n.record, 8)},
              {"details", details},
              {"children", children}};
}

void NodeText(const Session& s, int index, int depth, std::ostringstream& o) {
  const MenuNode& n = s.menuTree.Nodes()[index];
  o << std::string(2 * depth, ' ') << Printable(n.caption) << "  [" << Hex(n.record, 8) << "]\n";
  for (int c : n.children) NodeText(s, c, depth + 1, o);
}

}  // namespace

json MenuJson(const Session& s) {
  json children = json::array();
  if (!s.menuTree.Empty()) {
    // Node 0 is the root, whose place the fixed name "MainMenu" takes. An empty tree has no node
    // 0, hence the test before it.
    for (int c : s.menuTree.Nodes()[0].children) children.push_back(NodeJson(s, c));
  }
  return json{{"name", "MainMenu"}, {"children", children}};
}

std::string MenuText(const Session& s) {
  std::ostringstream o;
  o << "MainMenu\n";
  if (!s.menuTree.Empty()) {
    for (int c : s.menuTree.Nodes()[0].children) NodeText(s, c, 1, o);
  }
  return o.str();
}

void SavePictureOutputs(const Session& s, const std::string& png, const std::string& preview) {
  if (!png.empty()) s.currentPicture.SavePngFile(png);
  if (!preview.empty()) {
    PngPicture picture;
    picture.AssignFromBitmap(s.previewBitmap);
    picture.SavePngFile(preview);
  }
}

}  // namespace quill
