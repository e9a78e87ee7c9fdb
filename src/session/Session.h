// The program-wide state that the window shows, kept as plain data under the controls' names
// so that every command runs and is checked without widgets.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/PackTable.h"
#include "decode/DecodePicture.h"
#include "firmware/FirmwareImage.h"
#include "menu/LanguageTable.h"
#include "menu/MenuTree.h"
#include "picture/Bitmap.h"
#include "picture/PngPicture.h"
#include "session/GridStore.h"

namespace quill {

class ImageEditor;

inline constexpr int PackTabCount = static_cast<int>(MaxPackCount);

// The text clipboard, provided by the window, the command-line program or a test.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual void SetText(const std::string& text) = 0;
};

// Remembers the last text; serves the command-line program and the tests.
class RecordingClipboard : public Clipboard {
 public:
  void SetText(const std::string& text) override {
    text_ = text;
    ++count_;
  }
  const std::optional<std::string>& Text() const { return text_; }
  int Count() const { return count_; }
  void Reset() {
    text_.reset();
    count_ = 0;
  }

 private:
  std::optional<std::string> text_;
  int count_ = 0;
};

struct ProgressBar {
  int min = 0;
  int max = 100;
  int position = 0;
  bool visible = false;
};

struct Rect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct Session {
  // The window's creation step: default base address, grid titles, the picture object.
  explicit Session(std::uint32_t regionSize = FirmwareImage::RegionSize);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // A session of its own for a long command on another thread: the image, the catalogue, the
  // grid, the preview and the decoder's palette as they are here; no changed file, clipboard,
  // progress callback, menu browser or patch page.
  std::unique_ptr<Session> CopyForWork() const;

  FirmwareImage image;

  // Catalogue
  std::uint32_t packTable = 0;
  std::optional<PackDescriptor> currentPack;
  // The texts the window shows beside the pack tabs: Base, PIT, Pic Pack's, the firmware's name.
  std::string baseText, pitText, packCountText, firmwareName;
  std::array<std::string, PackTabCount> tabCaptions;
  int activeTab = 0;
  bool packTabsVisible = false;
  GridStore grid;
  ProgressBar progress;

  // Preview
  std::uint32_t backgroundColour = 0;  // colour value, red in bits 0-7
  Bitmap previewBitmap;
  Rect previewRect{5, 9, 176, 220};        // where the picture lies in the preview bitmap
  std::string sizeText;                    // "W : H" of the picture shown
  std::vector<std::string> pictureReport;  // what showing it found, line by line
  PngPicture currentPicture;
  Palette palette{};
  PixelBitBuffer pixelBitBuffer;

  // Menu browser and patch page
  LanguageTable languageTable;
  MenuTree menuTree;
  std::vector<std::string> menuDetails;  // the chosen menu item's
  std::vector<std::string> patchLines;   // the patch page's text, converted in place

  // Changing pictures: the loaded file kept whole with every change since loading (made by
  // LoadRawKeepingFile; empty after a plain LoadRaw), and whether they are saved.
  std::shared_ptr<ImageEditor> imageEditor;
  bool changedSinceSave = false;
  // The changes as they were last saved (none at loading): undo and redo that come back to
  // them leave nothing unsaved.
  std::map<std::uint64_t, std::vector<std::uint8_t>> savedChanges;

  // Outside the program
  Clipboard* clipboard = nullptr;
  // Called whenever progress changes, so a window can repaint it.
  std::function<void()> onProgress;
  // Set by whoever runs a long command on another thread: when it becomes true, the export
  // commands stop after the files in flight are complete.
  const std::atomic<bool>* cancel = nullptr;

  bool Cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }

  const std::string& ActiveTabCaption() const {
    return tabCaptions[static_cast<std::size_t>(activeTab)];
  }
  void SetClipboardText(const std::string& text) {
    if (clipboard != nullptr) clipboard->SetText(text);
  }
  void ProgressChanged() {
    if (onProgress) onProgress();
  }
};

// While it lives, the session's progress is not reported: for steps that move the same bar as
// the work reported (a pack's listing during an export of every pack).
struct HeldProgress {
  Session& s;
  std::function<void()> report = std::exchange(s.onProgress, nullptr);
  ~HeldProgress() { s.onProgress = std::move(report); }
};

}  // namespace quill
