#include "session/PreviewCommands.h"

#include "base/Error.h"
#include "base/Text.h"
#include "session/CatalogueCommands.h"
#include "session/Session.h"

namespace quill {

DecodeResult ShowPicture(Session& s, std::uint32_t address) {
  DecodeOptions options;
  options.iconPack = IsIconPackName(s.ActiveTabCaption());
  DecodeResult r =
      DecodePicture(s.image, address, options, s.palette, s.pixelBitBuffer, s.currentPicture);
  const std::uint32_t w = r.Width(), h = r.Height();
  s.previewRect = Rect{92 - static_cast<int>(w / 2), 110 - static_cast<int>(h / 2),
                       static_cast<int>(w), static_cast<int>(h)};
  s.sizeText = Dec(w) + " : " + Dec(h);
  s.pictureReport = std::move(r.report);
  if (r.rleDataAddress) s.SetClipboardText(Hex(*r.rleDataAddress, 8));
  // The whole preview is painted with the background before composing, so that nothing of an
  // earlier picture shows through transparent pixels.
  s.previewBitmap.Resize(s.currentPicture.Width(), s.currentPicture.Height());
  s.previewBitmap.Fill(s.backgroundColour);
  s.currentPicture.CopyToBitmap(s.previewBitmap);
  r.report.clear();
  return r;
}

void CopyRleDataAddress(Session& s) {
  const std::uint32_t address =
      CellToAddress(s.grid.Cell(GridColumn::Address, s.grid.CurrentRow()));
  const auto r = RleDataAddress(s.image, address);
  if (!r) {
    throw QuillError("The picture at " + Hex(address, 8) +
                     " is not a run-length palette picture; it has no RLE data address");
  }
  // Put there twice, once by the address rule and once by the command.
  s.SetClipboardText(Hex(*r, 8));
  s.SetClipboardText(Hex(*r, 8));
}

void InvertBackground(Session& s) {
  s.backgroundColour ^= 0xFFFFFFu;
  ReshowCurrentRow(s);
}

void ChooseBackground(Session& s, std::optional<std::uint32_t> colour) {
  if (colour) s.backgroundColour = *colour & 0xFFFFFFu;
  ReshowCurrentRow(s);
}

}  // namespace quill
