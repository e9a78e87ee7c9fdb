// What the window asks of the user and the desktop: file choices, the colour chooser, error
// boxes and the clipboard. Tests put their own answers in place of the real dialogs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "session/Session.h"

class QWidget;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A path, or nothing when the user cancelled.
  virtual std::optional<std::string> OpenRaw(QWidget* parent) = 0;       // "RAW|*.raw"
  virtual std::optional<std::string> OpenLangPack(QWidget* parent) = 0;  // "LangPack|*.txt"
  virtual std::optional<std::string> OpenPicture(QWidget* parent) = 0;   // "png| *.png"
  // The colour chooser opens on initial (a colour value, red in bits 0-7).
  virtual std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) = 0;
  virtual void ShowError(QWidget* parent, const std::string& message) = 0;
};

class QtDialogs : public Dialogs {
 public:
  std::optional<std::string> OpenRaw(QWidget* parent) override;
  std::optional<std::string> OpenLangPack(QWidget* parent) override;
  std::optional<std::string> OpenPicture(QWidget* parent) override;
  std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) override;
  void ShowError(QWidget* parent, const std::string& message) override;
};

// The system clipboard; texts are 8-bit.
class QtClipboard : public quill::Clipboard {
 public:
  void SetText(const std::string& text) override;
};
