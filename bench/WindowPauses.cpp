// The longest pause of the window's event loop while its commands run on the large workload:
// a timer asks for a tick every millisecond, and the longest gap between two ticks is what a
// user would see as a frozen window. Run offscreen or under X:
//   QT_QPA_PLATFORM=offscreen ./build/bench/quillrake_window_pauses
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <deque>
#include <functional>

#include "CompareDialog.h"
#include "Form1.h"
#include "LargeWorkload.h"
#include "ReplacePreview.h"
#include "base/Files.h"
#include "base/Text.h"
#include "firmware/FirmwareImage.h"
#include "picture/PngPicture.h"
#include "replace/ImageLayout.h"

namespace {

// Dialogs that answer from a queue and report errors on stderr.
class ScriptedDialogs : public QtDialogs {
 public:
  std::deque<std::string> answers;
  std::optional<std::string> Next() {
    if (answers.empty()) return std::nullopt;
    std::string a = answers.front();
    answers.pop_front();
    return a;
  }
  std::optional<std::string> OpenRaw(QWidget*, const std::string&) override { return Next(); }
  std::optional<std::string> ChooseFolder(QWidget*, const QString&, const std::string&) override {
    return Next();
  }
  std::optional<std::string> OpenPng(QWidget*, const std::string&) override { return Next(); }
  std::optional<std::string> OpenPatch(QWidget*, const std::string&) override { return Next(); }
  // The real preview, shown, then applied.
  bool ConfirmPatch(QWidget*, CompareDialog& preview) override {
    preview.show();
    QCoreApplication::processEvents();
    return true;
  }
  void ShowError(QWidget*, const std::string& message) override {
    std::fprintf(stderr, "error: %s\n", message.c_str());
  }
  std::optional<quill::KindChoice> ChooseKind(QWidget*, const QString&) override {
    return quill::KindChoice::Keep;
  }
  // The real preview, shown as a user sees it, first with the picture's own colours, then
  // with 64.
  std::optional<ReplaceChoices> PreviewReplacement(QWidget* parent,
                                                   const ReplacePreviewRequest& request) override {
    ReplacePreviewDialog dialog(request, parent);
    dialog.show();
    auto settle = [&] {
      while (dialog.Computing()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };
    settle();
    dialog.SetColours(64);
    settle();
    return dialog.Choices();
  }
  // Erased space first; where that does not take it either, 16 colours; then no more.
  ReplaceChoice AskHowToReplace(QWidget*, const ReplaceOffer&) override {
    switch (++offers) {
      case 1:
        return {ReplaceChoice::Kind::Free, 0};
      case 2:
        return {ReplaceChoice::Kind::Colours, 16};
      default:
        return {};
    }
  }
  int offers = 0;
  void ShowReport(QWidget*, const QString&, const QString&) override {}
};

// A photo-like picture of w x h pixels: thousands of colours, so that replacing a picture
// with it reduces its colours.
void WritePhoto(const std::string& path, int w, int h) {
  quill::PngPicture p;
  p.Reset(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto r = static_cast<std::uint32_t>(x * 255 / w),
                 g = static_cast<std::uint32_t>(y * 255 / h);
      const auto b = static_cast<std::uint32_t>((x * 7 + y * 13) % 256);
      p.SetPixelColour(x, y, (r << 16) | (g << 8) | b);
    }
  }
  p.SavePngFile(path);
}

// Draws one exported picture anew (its colours inverted), so that an import has one to take.
void ChangeOnePicture(const QString& folder) {
  QDirIterator it(folder, {QStringLiteral("*.png")}, QDir::Files, QDirIterator::Subdirectories);
  if (!it.hasNext()) return;
  const std::string path = it.next().toStdString();
  quill::PngPicture p;
  p.LoadPngFile(path);
  for (int y = 0; y < p.Height(); ++y) {
    for (int x = 0; x < p.Width(); ++x) p.SetPixelColour(x, y, ~p.PixelColour(x, y) & 0xFFFFFFu);
  }
  p.SavePngFile(path);
}

// A whole theme's patch: 128,000 lines of 16 bytes spread over the pictures, each inverted.
std::string ThemePatch(const std::vector<std::uint8_t>& bytes) {
  auto image = std::make_unique<quill::FirmwareImage>();
  image->LoadFromBuffer(bytes.data(), bytes.size());
  const quill::ImageLayout layout = quill::ReadImageLayout(*image);
  const std::uint32_t base = image->BaseAddress();
  std::vector<std::uint64_t> spots;
  for (const auto& p : layout.packs) {
    if (!p) continue;
    for (const quill::PictureEntry& e : p->list.pictures) {
      const std::uint64_t start = e.start - base, end = start + p->extents[e.index];
      for (std::uint64_t k = start + 64; k + 16 < end; k += 200) spots.push_back(k);
    }
  }
  std::sort(spots.begin(), spots.end());
  spots.erase(std::unique(spots.begin(), spots.end()), spots.end());
  std::string text = "; 128,000 lines\r\n";
  constexpr std::size_t Lines = 128000;
  std::uint64_t last = 0;
  for (std::size_t k = 0; k < Lines && !spots.empty(); ++k) {
    const std::uint64_t at = spots[k * spots.size() / Lines];
    if (k > 0 && at < last + 16) continue;  // no two lines over one byte
    last = at;
    std::string old, now;
    for (std::uint64_t b = at; b < at + 16; ++b) {
      old += quill::Hex(bytes[b], 2);
      now += quill::Hex(static_cast<std::uint8_t>(~bytes[b]), 2);
    }
    text += quill::Hex(static_cast<std::uint32_t>(base + at), 8) + ": " + old + " " + now + "\r\n";
  }
  return text;
}

// Runs action with the event loop ticking beside it; returns the longest gap in milliseconds.
double LongestPause(const std::function<void()>& action, double& total) {
  QElapsedTimer clock;
  qint64 last = 0, longest = 0;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    longest = std::max(longest, now - last);
    last = now;
  });
  tick.start(1);
  clock.start();
  action();
  longest = std::max(longest, clock.nsecsElapsed() - last);  // the gap up to the end
  total = clock.nsecsElapsed() / 1e6;
  tick.stop();
  return longest / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QTemporaryDir dir;
  const std::string image = dir.filePath(QStringLiteral("large.raw")).toStdString();
  const auto bytes = quill::sample::BuildLargeWorkload();
  quill::WriteFileAtomically(image, bytes.data(), bytes.size());
  const std::string patch = dir.filePath(QStringLiteral("theme.vkp")).toStdString();
  const std::string text = ThemePatch(bytes);
  quill::WriteFileAtomically(patch, reinterpret_cast<const std::uint8_t*>(text.data()),
                             text.size());
  ScriptedDialogs dialogs;
  quill::RecordingClipboard clipboard;
  Form1 window(&dialogs, &clipboard, dir.filePath(QStringLiteral("pic")).toStdString());
  window.show();
  QDir().mkpath(dir.filePath(QStringLiteral("pic")));

  const struct {
    const char* name;
    std::function<void()> run;
  } steps[] = {
      {"Load RAW (23 packs x 300 pictures)",
       [&] {
         dialogs.answers.push_back(image);
         window.LoadFF1Click();
       }},
      {"next pack (listing 300 pictures)", [&] { window.StepPack(1); }},
      {"Apply patch (128,000 lines over the pictures)",
       [&] {
         dialogs.answers.push_back(patch);
         window.ApplyPatchFile();
       }},
      {"Undo of it", [&] { window.Undo1Click(); }},
      {"Save ALL as PNG (one pack)", [&] { window.SaveALLasPNG1Click(); }},
      {"Export every pack (6,900 pictures)",
       [&] {
         dialogs.answers.push_back(dir.filePath(QStringLiteral("all")).toStdString());
         window.ExportEveryPackClick();
       }},
      {"Import folder (that export, one changed)",
       [&] {
         const QString all = dir.filePath(QStringLiteral("all"));
         ChangeOnePicture(all);
         dialogs.answers.push_back(all.toStdString());
         window.ImportFolder1Click();
       }},
      {"Replace with a 256 x 256 photo (64 colours)",
       [&] {
         const std::string photo = dir.filePath(QStringLiteral("photo.png")).toStdString();
         WritePhoto(photo, 256, 256);
         window.StringGrid1SelectCell(1);
         dialogs.answers.push_back(photo);
         window.ReplacePicture1Click();
       }},
  };
  std::printf("%-44s %12s %12s\n", "command", "whole (ms)", "pause (ms)");
  for (const auto& step : steps) {
    double total = 0;
    const double pause = LongestPause(step.run, total);
    std::printf("%-44s %12.1f %12.1f\n", step.name, total, pause);
  }
  return 0;
}
