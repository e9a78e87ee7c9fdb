#include "session/EncoderCommands.h"

#include "base/Error.h"
#include "base/Files.h"
#include "base/Text.h"
#include "export/Encoder.h"
#include "picture/PngPicture.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

std::size_t EncodePicture(Session& s, const PngPicture& picture, const std::string& folder,
                          DecodeResult* shown) {
  const EncodedPicture encoded = EncodeRlePicture(picture);
  const std::size_t n = encoded.bytes.size();
  if (!s.image.Contains(EncoderTarget, n)) {
    throw QuillError("The encoded picture (" + Dec(static_cast<std::uint32_t>(n)) + " bytes at " +
                     Hex(EncoderTarget, 8) + ") does not fit in the image, whose base is " +
                     Hex(s.image.BaseAddress(), 8));
  }
  // Both scratch files are written whole or not at all. tst1.obj fails before anything is
  // placed; a failure on tst.obj leaves the placed bytes in the image, and the grid and the
  // preview as they were.
  auto ioError = [](const QuillError& e) {
    return QuillError(std::string("I/O error: ") + e.what());
  };
  try {
    WriteFileAtomically(folder + "tst1.obj", encoded.packedBits.data(), encoded.packedBits.size());
  } catch (const QuillError& e) {
    throw ioError(e);
  }
  try {
    AtomicFile tst(folder + "tst.obj");
    for (std::size_t i = 0; i < n; ++i) {
      s.image.WriteU8(EncoderTarget + static_cast<std::uint32_t>(i), encoded.bytes[i]);
    }
    tst.Write(encoded.bytes.data(), n);
    tst.Commit();
  } catch (const QuillError& e) {
    throw ioError(e);
  }
  s.grid.SetCell(GridColumn::Address, s.grid.CurrentRow(), Dec(EncoderTarget));
  DecodeResult r = ShowPicture(s, EncoderTarget);
  if (shown != nullptr) *shown = std::move(r);
  return n;
}

void LoadPicture(Session& s, const std::optional<std::string>& path, const std::string& folder) {
  if (!path) return;
  PngPicture picture;
  picture.LoadPngFile(*path, EncoderMaxPixels);
  picture.AddAlpha();
  EncodePicture(s, picture, folder);
}

}  // namespace quill
