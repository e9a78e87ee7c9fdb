#include "session/EncoderCommands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Error.h"
#include "base/Text.h"
#include "export/Encoder.h"
#include "picture/PngPicture.h"
#include "session/PreviewCommands.h"
#include "session/Session.h"

namespace quill {

namespace {

void WriteFileOrThrow(const std::string& path, const std::uint8_t* data, std::size_t n) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!f) throw QuillError("I/O error: cannot create file " + path + ": " + std::strerror(errno));
  bool ok = n == 0 || std::fwrite(data, 1, n, f.get()) == n;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw QuillError("I/O error: cannot write file " + path + ": " + std::strerror(errno));
}

}  // namespace

std::size_t EncodePicture(Session& s, const PngPicture& picture, const std::string& folder) {
  const EncodedPicture encoded = EncodeRlePicture(picture);
  const std::size_t n = encoded.bytes.size();
  if (!s.image.Contains(EncoderTarget, n)) {
    throw QuillError("The encoded picture (" + Dec(static_cast<std::uint32_t>(n)) + " bytes at " +
                     Hex(EncoderTarget, 8) + ") does not fit in the image, whose base is " +
                     Hex(s.image.BaseAddress(), 8));
  }
  WriteFileOrThrow(folder + "tst1.obj", encoded.packedBits.data(), encoded.packedBits.size());
  const std::string tst = folder + "tst.obj";
  std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(tst.c_str(), "wb"), std::fclose);
  if (!f) throw QuillError("I/O error: cannot create file " + tst + ": " + std::strerror(errno));
  for (std::size_t i = 0; i < n; ++i) {
    s.image.WriteU8(EncoderTarget + static_cast<std::uint32_t>(i), encoded.bytes[i]);
  }
  bool ok = std::fwrite(encoded.bytes.data(), 1, n, f.get()) == n;
  ok = std::fclose(f.release()) == 0 && ok;
  if (!ok) throw QuillError("I/O error: cannot write file " + tst + ": " + std::strerror(errno));
  s.grid.SetCell(GridColumn::Address, s.grid.CurrentRow(), Dec(EncoderTarget));
  ShowPicture(s, EncoderTarget);
  return n;
}

void loadpic1Click(Session& s, const std::optional<std::string>& path, const std::string& folder) {
  if (!path) return;
  PngPicture picture;
  picture.LoadPngFile(*path);
  picture.AddAlpha();
  EncodePicture(s, picture, folder);
}

}  // namespace quill
