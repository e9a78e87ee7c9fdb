// What the window asks of the user and the desktop: file and folder choices, the colour
// chooser, message boxes and the clipboard. Tests put their own answers in place of the real
// dialogs.
#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "ReplacePreview.h"
#include "replace/ImageEditor.h"
#include "session/Session.h"

class CompareDialog;
class QWidget;

// The file types the open dialog offers for a firmware image.
inline const QString RawFilter = QStringLiteral("RAW (*.raw);;All files (*)");

// What the window offers when a new picture cannot take its place as it is: fewer colours,
// erased space, or leaving the picture as it was.
struct ReplaceOffer {
  QString problem;  // one sentence: what stands in the way, with the sizes
  QString detail;   // a second line: what is known not to help, or empty
  // Fitting by colours: "Fit with N colours" when the count is known, else the count is found
  // when chosen.
  bool fit = false;
  std::optional<int> fitColours;
  // A colour count of the user's choice, proposed at suggestedColours.
  bool colourCount = false;
  int suggestedColours = 256;
  // Erased space that would take the picture as it is, with its colours: "Move to erased
  // space at X".
  std::optional<std::uint32_t> freeAddress;
  int colours = 0;
};

struct ReplaceChoice {
  enum class Kind { Cancel, Fit, Colours, Free };
  Kind kind = Kind::Cancel;
  int colours = 0;  // Colours: the count chosen
};

// The message for a save onto the image that is open (the only one a user sees for it).
QString OwnImageRefusal(const QString& file);

// The answer to "the image has unsaved changes" before they would be lost.
enum class UnsavedAnswer { SaveImage, Discard, Cancel };

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A path, or nothing when the user cancelled. folder is where the dialog opens (empty for
  // the dialog's own choice).
  virtual std::optional<std::string> OpenRaw(QWidget* parent, const std::string& folder) = 0;
  virtual std::optional<std::string> OpenLangPack(QWidget* parent) = 0;  // "LangPack|*.txt"
  virtual std::optional<std::string> OpenPicture(QWidget* parent) = 0;   // "png| *.png"
  // The new picture for "Replace picture...": start is a folder, or a file in it to propose.
  virtual std::optional<std::string> OpenPng(QWidget* parent, const std::string& start) = 0;
  // A PNG file to write; suggested is the path the dialog proposes.
  virtual std::optional<std::string> SavePng(QWidget* parent, const std::string& suggested) = 0;
  // A firmware image file to write, and a patch text; suggested is the path proposed. The
  // image dialog refuses openImage, the file the changes are made to, with one message and
  // stays open for another name.
  virtual std::optional<std::string> SaveImage(QWidget* parent, const std::string& suggested,
                                               const std::string& openImage) = 0;
  virtual std::optional<std::string> SavePatch(QWidget* parent, const std::string& suggested) = 0;
  // An existing or new folder; start is where the dialog opens.
  virtual std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title,
                                                  const std::string& start) = 0;
  // The colour chooser opens on initial (a colour value, red in bits 0-7).
  virtual std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) = 0;
  virtual void ShowError(QWidget* parent, const std::string& message) = 0;
  // The storage kind a new picture is written in; nothing when the user cancelled. The old
  // picture's kind (where it holds the new one) unless asked otherwise.
  virtual std::optional<quill::KindChoice> ChooseKind(QWidget* parent, const QString& oldKind) {
    (void)parent;
    (void)oldKind;
    return quill::KindChoice::Keep;
  }
  // How to go on with a picture that cannot take its place as it is.
  virtual ReplaceChoice AskHowToReplace(QWidget* parent, const ReplaceOffer& offer) = 0;
  // Whether to save, discard or keep the unsaved changes that question describes.
  virtual UnsavedAnswer AskUnsaved(QWidget* parent, const QString& question) = 0;
  // The new picture shown before it replaces the old one: what the user chose (a colour count,
  // a way out of a picture that does not fit), or nothing when the user cancelled. Unless a
  // dialog is put in its place, the picture goes ahead with its own colours unseen.
  virtual std::optional<ReplaceChoices> PreviewReplacement(QWidget* parent,
                                                           const ReplacePreviewRequest& request) {
    (void)parent;
    (void)request;
    return ReplaceChoices{};
  }
  // One line of text, or nothing when the user cancelled.
  virtual std::optional<std::string> AskText(QWidget* parent, const QString& title,
                                             const QString& label) {
    (void)parent;
    (void)title;
    (void)label;
    return std::nullopt;
  }
  // One of items (its index), or nothing when the user cancelled.
  virtual std::optional<int> ChooseItem(QWidget* parent, const QString& title, const QString& label,
                                        const QStringList& items) {
    (void)parent;
    (void)title;
    (void)label;
    (void)items;
    return std::nullopt;
  }
  // A report of what a command did, for reading (nothing to answer).
  virtual void ShowReport(QWidget* parent, const QString& title, const QString& text) {
    (void)parent;
    (void)title;
    (void)text;
  }
  // Whether to go on with the part of a change that can be made: the question, what cannot
  // be done (in details), and the name of the button that goes on. False: nothing changes.
  virtual bool AskPartial(QWidget* parent, const QString& question, const QString& details,
                          const QString& accept) {
    (void)parent;
    (void)question;
    (void)details;
    (void)accept;
    return false;
  }
  // A patch file to apply; folder is where the dialog opens.
  virtual std::optional<std::string> OpenPatch(QWidget* parent, const std::string& folder) {
    (void)parent;
    (void)folder;
    return std::nullopt;
  }
  // Shows what a patch would change (preview, made to ask) and whether the user applies it.
  virtual bool ConfirmPatch(QWidget* parent, CompareDialog& preview) {
    (void)parent;
    (void)preview;
    return false;
  }
};

class QtDialogs : public Dialogs {
 public:
  std::optional<std::string> OpenRaw(QWidget* parent, const std::string& folder) override;
  std::optional<std::string> OpenLangPack(QWidget* parent) override;
  std::optional<std::string> OpenPicture(QWidget* parent) override;
  std::optional<std::string> OpenPng(QWidget* parent, const std::string& start) override;
  std::optional<std::string> SaveImage(QWidget* parent, const std::string& suggested,
                                       const std::string& openImage) override;
  std::optional<std::string> SavePatch(QWidget* parent, const std::string& suggested) override;
  std::optional<std::string> SavePng(QWidget* parent, const std::string& suggested) override;
  std::optional<std::string> ChooseFolder(QWidget* parent, const QString& title,
                                          const std::string& start) override;
  std::optional<std::uint32_t> ChooseColour(QWidget* parent, std::uint32_t initial) override;
  void ShowError(QWidget* parent, const std::string& message) override;
  std::optional<quill::KindChoice> ChooseKind(QWidget* parent, const QString& oldKind) override;
  ReplaceChoice AskHowToReplace(QWidget* parent, const ReplaceOffer& offer) override;
  UnsavedAnswer AskUnsaved(QWidget* parent, const QString& question) override;
  std::optional<ReplaceChoices> PreviewReplacement(QWidget* parent,
                                                   const ReplacePreviewRequest& request) override;
  void ShowReport(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<std::string> AskText(QWidget* parent, const QString& title,
                                     const QString& label) override;
  std::optional<int> ChooseItem(QWidget* parent, const QString& title, const QString& label,
                                const QStringList& items) override;
  bool AskPartial(QWidget* parent, const QString& question, const QString& details,
                  const QString& accept) override;
  std::optional<std::string> OpenPatch(QWidget* parent, const std::string& folder) override;
  bool ConfirmPatch(QWidget* parent, CompareDialog& preview) override;
};

// The dialog of AskHowToReplace: the problem, one button per offer, and Cancel.
class ReplaceDialog : public QDialog {
  Q_OBJECT
 public:
  ReplaceDialog(const ReplaceOffer& offer, QWidget* parent = nullptr);
  ReplaceChoice Choice() const { return choice_; }

 private:
  ReplaceChoice choice_;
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
