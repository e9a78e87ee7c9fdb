// What the window asks of the user and the desktop: file and folder choices, the colour
// chooser, message boxes and the clipboard. Tests put their own answers in place of the real
// dialogs.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "session/Session.h"

class QWidget;

// The file types the open dialog offers for a firmware image.
inline const QString RawFilter = QStringLiteral("RAW (*.raw);;All files (*)");

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A path, or nothing when the user cancelled. folder is where the dialog opens (empty for
  // the dialog's own choice).
  virtual std::optional<std::string> OpenRaw(QWidget* parent, const std::string& folder) = 0;
  virtual std::optional<std::string> OpenLangPack(QWidget* parent) = 0;  // "LangPack|*.txt"
  virtual std::optional<std::string> OpenPicture(QWidget* parent) = 0;   // "png| *.png"
  // A PNG file to write; suggested is the path the dialog proposes.
  virtual std::optional<std::string> SavePng(QWidget* parent, const std::string& suggested) = 0;
  // An existing or new folder; start is where the dialog opens.
  virtual std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title,
                                                  const std::string& start) = 0;
  // The colour chooser opens on initial (a colour value, red in bits 0-7).
  virtual std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) = 0;
  virtual void ShowError(QWidget* parent, const std::string& message) = 0;
};

class QtDialogs : public Dialogs {
 public:
  std::optional<std::string> OpenRaw(QWidget* parent, const std::string& folder) override;
  std::optional<std::string> OpenLangPack(QWidget* parent) override;
  std::optional<std::string> OpenPicture(QWidget* parent) override;
  std::optional<std::string> SavePng(QWidget* parent, const std::string& suggested) override;
  std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title,
                                          const std::string& start) override;
  std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) override;
  void ShowError(QWidget* parent, const std::string& message) override;
};

// The system clipboard; texts are 8-bit.
class QtClipboard : public quill::Clipboard {
 public:
  void SetText(const std::string& text) override;
};

// A path as the file system names it, and back.
std::string LocalPath(const QString& path);
QString ShownPath(const std::string& path);
// A message of the core: UTF-8 where it is (paths), else 8-bit text of the firmware.
QString MessageText(const std::string& message);
