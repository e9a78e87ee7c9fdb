#include "session/WindowCommands.h"

#include "catalogue/PackList.h"
#include "session/Session.h"
#include "session/Text.h"

namespace quill {

void Label3DblClick(Session& s) {
  s.SetClipboardText(s.label3);
}
void Label1DblClick(Session& s) {
  s.SetClipboardText(s.label1);
}

void CopyIMGadr1Click(Session& s) {
  s.SetClipboardText(s.grid.Cell(6, s.grid.CurrentRow()));
}

void Replace1Click(Session& s, const std::optional<std::string>& path) {
  if (!path) return;
  const int row = s.grid.CurrentRow();
  CellToAddress(s.grid.Cell(9, row));
  CellToAddress(s.grid.Cell(8, row));
}

void Panel3DblClick(Session& s) {
  s.panel3Colour ^= 0xFFFFFFu;
  ReshowCurrentRow(s);
}

void BackGroundColor1Click(Session& s, std::optional<std::uint32_t> colour) {
  if (colour) s.panel3Colour = *colour & 0xFFFFFFu;
  ReshowCurrentRow(s);
}

}  // namespace quill
