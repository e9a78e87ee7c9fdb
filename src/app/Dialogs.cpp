/*
 * Asks the user through modal Qt dialogs and hands the answers back as plain values, with an empty
 * optional, false or a Cancel value when the user backs out. File paths cross between Qt's strings
 * and the core's byte strings through ShownPath on the way in and LocalPath on the way out.
 * OpenFile and SaveFile carry the common file choices, while images are saved through a dialog of
 * their own that can refuse a name. ReplaceDialog keeps the user's choice, and AskHowToReplace
 * reads it after the dialog was accepted.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QCommandLinkButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "CompareDialog.h"
#include "Words.h"
#include "replace/ImageEditor.h"

namespace {

// Qt returns an empty path on cancel, which becomes nullopt here, so callers never receive an
// empty string as a file name. The empty title leaves the caption to Qt.
std::optional<std::string> OpenFile(QWidget* parent, const QString& filter,
                                    const QString& folder = QString()) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), folder, filter);
  if (path.isEmpty()) return std::nullopt;
  return LocalPath(path);
}

// Uses a dialog object because the static getSaveFileName takes no default suffix. With the suffix
// "png", typing "map" gives "map.png". The check for an empty selection protects the call of
// first().
std::optional<std::string> SaveFile(QWidget* parent, const QString& title,
                                    const std::string& suggested, const QString& filter,
                                    const QString& suffix) {
  QFileDialog dialog(parent, title, ShownPath(suggested), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return LocalPath(dialog.selectedFiles().first());
}

// Eight hexadecimal digits, padded with zeros and in capitals, without a prefix: 0xA01234 becomes
// "00A01234".
QString AddressText(std::uint32_t address) {
  return QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

// Encodes the path in the form Qt uses for file names on this system; ShownPath is the way back.
// Use this pair for paths rather than toStdString, so that both directions agree on the encoding.
std::string LocalPath(const QString& path) {
  return std::string(QFile::encodeName(path).constData());
}

QString ShownPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

// Decoding as UTF-8 puts a replacement character where the bytes are not valid, and that is the
// sign to read the whole message again as Latin-1. A lone byte 0xE9, for example, fails as UTF-8
// and then shows as "é". Latin-1 maps every byte to a character, so the second reading cannot
// fail.
QString MessageText(const std::string& message) {
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  if (!text.contains(QChar::ReplacementCharacter)) return text;
  return QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
}

std::optional<std::string> QtDialogs::OpenRaw(QWidget* parent, const std::string& folder) {
  return OpenFile(parent, RawFilter, ShownPath(folder));
}

std::optional<std::string> QtDialogs::OpenPatch(QWidget* parent, const std::string& folder) {
  return OpenFile(parent, QStringLiteral("Patch (*.vkp);;Text (*.txt);;All files (*)"),
                  ShownPath(folder));
}

// Accepted comes from the button that CompareDialog makes when its wording has an accept text. A
// preview made without that text has just Close and "Go to picture", so this would return false.
bool QtDialogs::ConfirmPatch(QWidget* parent, CompareDialog& preview) {
  (void)parent;  // the preview was made with its parent
  return preview.exec() == QDialog::Accepted;
}

std::optional<std::string> QtDialogs::OpenLangPack(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("LangPack (*.txt)"));
}

std::optional<std::string> QtDialogs::OpenPicture(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("png ( *.png)"));
}

std::optional<std::string> QtDialogs::OpenPng(QWidget* parent, const std::string& start) {
  const QString path =
      QFileDialog::getOpenFileName(parent, QStringLiteral("Replace picture"), ShownPath(start),
                                   QStringLiteral("PNG (*.png);;All files (*)"));
  if (path.isEmpty()) return std::nullopt;
  return LocalPath(path);
}

std::optional<std::string> QtDialogs::SavePng(QWidget* parent, const std::string& suggested) {
  return SaveFile(parent, QStringLiteral("Save as PNG"), suggested,
                  QStringLiteral("PNG (*.png);;All files (*)"), QStringLiteral("png"));
}

QString OwnImageRefusal(const QString& file) {
  return QStringLiteral(
             "%1 is the image the changes are made to. It stays as it was loaded: save the "
             "changed image under another name.")
      .arg(file);
}

namespace {

// The save dialog for images: the open image is refused before the dialog would ask whether
// to replace it, so the user sees one message and can type another name at once.
class SaveImageDialog : public QFileDialog {
 public:
  SaveImageDialog(QWidget* parent, const std::string& suggested, const std::string& openImage)
      : QFileDialog(parent, QStringLiteral("Save image as"), ShownPath(suggested), RawFilter),
        openImage_(openImage) {
    setObjectName(QStringLiteral("SaveImageDialog"));
    setAcceptMode(QFileDialog::AcceptSave);
    setDefaultSuffix(QStringLiteral("raw"));
    setOption(QFileDialog::DontUseNativeDialog);  // a native dialog would not ask us first
  }
  // Runs when the user confirms a name, before the base class asks about overwriting. Returning
  // without calling QFileDialog::accept keeps the dialog open with the name still there to edit.
  // An empty openImage_ switches the check off, and SameFile compares the files rather than the
  // text the user typed.
  void accept() override {
    const QStringList files = selectedFiles();
    if (!files.isEmpty() && !openImage_.empty() &&
        quill::SameFile(LocalPath(files.first()), openImage_)) {
      QMessageBox box(QMessageBox::Warning, QStringLiteral("Save image as"),
                      OwnImageRefusal(QFileInfo(files.first()).fileName()), QMessageBox::Ok, this);
      box.setObjectName(QStringLiteral("OwnImageRefusal"));
      box.exec();
      return;
    }
    QFileDialog::accept();
  }

 private:
  std::string openImage_;
};

}  // namespace

// The dialog can end as Accepted only through the override above, so a path returned here has
// passed its check against openImage.
std::optional<std::string> QtDialogs::SaveImage(QWidget* parent, const std::string& suggested,
                                                const std::string& openImage) {
  SaveImageDialog dialog(parent, suggested, openImage);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return LocalPath(dialog.selectedFiles().first());
}

std::optional<std::string> QtDialogs::SavePatch(QWidget* parent, const std::string& suggested) {
  return SaveFile(parent, QStringLiteral("Save patch as"), suggested,
                  QStringLiteral("Patch (*.vkp);;Text (*.txt);;All files (*)"),
                  QStringLiteral("vkp"));
}

std::optional<std::string> QtDialogs::ChooseFolder(QWidget* parent, const QString& title,
                                                   const std::string& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent, title, ShownPath(start));
  if (folder.isEmpty()) return std::nullopt;
  return LocalPath(folder);
}

// The value holds red in the lowest byte, then green, then blue, the reverse of the usual RRGGBB
// order. 0x3DA3E8 opens as red 0xE8, green 0xA3 and blue 0x3D, and the answer is packed the same
// way. Bits 24 to 31 are ignored on input and zero in the result. Cancel gives an invalid colour,
// which becomes nullopt.
std::optional<std::uint32_t> QtDialogs::ChooseColour(QWidget* parent, std::uint32_t initial) {
  const QColor start(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF);
  const QColor c = QColorDialog::getColor(start, parent);
  if (!c.isValid()) return std::nullopt;
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

void QtDialogs::ShowError(QWidget* parent, const std::string& message) {
  QMessageBox::critical(parent, QApplication::applicationName(), MessageText(message));
}

std::optional<quill::KindChoice> QtDialogs::ChooseKind(QWidget* parent, const QString& oldKind) {
  using quill::KindChoice;
  // Each label stands beside its value, so entries can be added or reordered without touching the
  // lookup below. Keep comes first because the list opens on entry 0.
  const std::vector<std::pair<QString, KindChoice>> kinds = {
      {QStringLiteral("Keep its kind (type %1) where it holds the new picture").arg(oldKind),
       KindChoice::Keep},
      {QStringLiteral("Run-length palette"), KindChoice::Rle},
      {QStringLiteral("Packed palette"), KindChoice::Packed},
      {QStringLiteral("24-bit colour (no transparency)"), KindChoice::TrueColour},
      {QStringLiteral("Mono bitmap (black and white)"), KindChoice::Mono},
  };
  QStringList items;
  for (const auto& k : kinds) items << k.first;
  bool ok = false;
  const QString chosen =
      QInputDialog::getItem(parent, QStringLiteral("Replace picture"),
                            QStringLiteral("Storage kind:"), items, 0, false, &ok);
  if (!ok) return std::nullopt;
  // getItem returns the text, not its position, so the position is looked up again. A text that is
  // not found gives -1, which max turns into 0, the Keep entry.
  return kinds[static_cast<std::size_t>(std::max<qsizetype>(items.indexOf(chosen), 0))].second;
}

// An empty ReplaceChoice has the kind Cancel, so closing the dialog in any way other than by an
// offer leaves the picture alone.
ReplaceChoice QtDialogs::AskHowToReplace(QWidget* parent, const ReplaceOffer& offer) {
  ReplaceDialog dialog(offer, parent);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.Choice();
}

UnsavedAnswer QtDialogs::AskUnsaved(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), question,
                  QMessageBox::NoButton, parent);
  QPushButton* save = box.addButton(QStringLiteral("Save image as\u2026"), QMessageBox::AcceptRole);
  QPushButton* discard = box.addButton(QMessageBox::Discard);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(save);
  box.exec();
  // The save button is a custom one without a standard code, so the clicked button is compared by
  // pointer. Whatever is neither save nor discard, such as Escape, counts as Cancel and loses
  // nothing.
  if (box.clickedButton() == save) return UnsavedAnswer::SaveImage;
  if (box.clickedButton() == discard) return UnsavedAnswer::Discard;
  return UnsavedAnswer::Cancel;
}

// Builds one control per offer, in the order fit, erased space, colour count. choice_ starts as
// Cancel and changes just when an offer is taken.
ReplaceDialog::ReplaceDialog(const ReplaceOffer& offer, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ReplaceDialog"));
  setWindowTitle(QStringLiteral("Replace picture"));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(iconSize));
  icon->setAlignment(Qt::AlignTop);
  top->addWidget(icon);
  auto* text = new QVBoxLayout;
  auto* problem = new QLabel(offer.problem, this);
  problem->setObjectName(QStringLiteral("Problem"));
  problem->setWordWrap(true);
  problem->setMinimumWidth(380);
  text->addWidget(problem);
  if (!offer.detail.isEmpty()) {
    auto* detail = new QLabel(offer.detail, this);
    detail->setObjectName(QStringLiteral("Detail"));
    detail->setWordWrap(true);
    text->addWidget(detail);
  }
  top->addLayout(text, 1);
  layout->addLayout(top);

  // Remembers the first offer shown, which gets the default and the focus at the end.
  // QCommandLinkButton derives from QPushButton, so one pointer serves all three.
  QPushButton* first = nullptr;
  // Stores the choice before accept() ends the dialog, so Choice() is right once exec() returns.
  // The slots below capture this lambda by value, because it is a local that is gone when the
  // constructor returns.
  auto choose = [this](ReplaceChoice::Kind kind, int colours) {
    choice_ = ReplaceChoice{kind, colours};
    accept();
  };
  // With fitColours known the button names the count, otherwise it promises the most that fit. The
  // choice carries 0 colours in both cases, as the number has a meaning for the Colours kind
  // alone.
  if (offer.fit) {
    auto* fit = new QCommandLinkButton(
        offer.fitColours
            ? QStringLiteral("Fit with %1").arg(Count(*offer.fitColours, "colour", "colours"))
            : QStringLiteral("Fit with the most colours that fit"),
        QStringLiteral("Fewer colours, so that it fits its own place; nothing else in the "
                       "image moves."),
        this);
    fit->setObjectName(QStringLiteral("FitButton"));
    connect(fit, &QPushButton::clicked, this, [choose] { choose(ReplaceChoice::Kind::Fit, 0); });
    layout->addWidget(fit);
    first = fit;
  }
  if (offer.freeAddress) {
    // The count shown is offer.colours, the picture's own colours, since this way out does not
    // reduce them.
    auto* free = new QCommandLinkButton(
        QStringLiteral("Move to erased space at %1").arg(AddressText(*offer.freeAddress)),
        QStringLiteral("With %1, the picture goes into unused (erased) bytes and its "
                       "offset points there; its old place stays as it is.")
            .arg(Count(offer.colours, "colour", "colours")),
        this);
    free->setObjectName(QStringLiteral("FreeButton"));
    connect(free, &QPushButton::clicked, this, [choose] { choose(ReplaceChoice::Kind::Free, 0); });
    layout->addWidget(free);
    if (first == nullptr) first = free;
  }
  if (offer.colourCount) {
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Or reduce it to"), this));
    auto* count = new QSpinBox(this);
    count->setObjectName(QStringLiteral("ColourCount"));
    // The range is set before the value, because a spin box clamps to its current range: under the
    // default maximum of 99, a suggestion of 256 would become 99.
    count->setRange(2, 256);
    count->setValue(offer.suggestedColours);
    row->addWidget(count);
    row->addWidget(new QLabel(QStringLiteral("colours"), this));
    row->addStretch(1);
    auto* reduce = new QPushButton(QStringLiteral("Reduce"), this);
    reduce->setObjectName(QStringLiteral("ReduceButton"));
    // Captures the pointer to the spin box and reads it at the click, so the count is the one then
    // shown. The box belongs to the dialog and lives as long as the button.
    connect(reduce, &QPushButton::clicked, this,
            [choose, count] { choose(ReplaceChoice::Kind::Colours, count->value()); });
    row->addWidget(reduce);
    layout->addLayout(row);
    if (first == nullptr) first = reduce;
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Without any offer first is still null, and the dialog has Cancel as its one button.
  if (first != nullptr) {
    first->setDefault(true);
    first->setFocus();
  }
}

// Turns each byte into the character with the same code, and passes the length so that a zero byte
// does not end the text early.
void QtClipboard::SetText(const std::string& text) {
  QApplication::clipboard()->setText(
      QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

// nullopt means cancelled, which callers must keep apart from a ReplaceChoices with default
// values: that one means go ahead.
std::optional<ReplaceChoices> QtDialogs::PreviewReplacement(QWidget* parent,
                                                            const ReplacePreviewRequest& request) {
  ReplacePreviewDialog dialog(request, parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Choices();
}

void QtDialogs::ShowReport(QWidget* parent, const QString& title, const QString& text) {
  // The first line as the message, every further line in the details.
  const qsizetype end = text.indexOf(QLatin1Char('\n'));
  // For "Done\nA\nB" end is 4: the message is "Done" and the details are "A\nB", as mid(end + 1)
  // skips the line break. A text of one line gives end -1 and no details.
  QMessageBox box(QMessageBox::Information, title, end < 0 ? text : text.left(end), QMessageBox::Ok,
                  parent);
  if (end >= 0) box.setDetailedText(text.mid(end + 1));
  box.exec();
}

bool QtDialogs::AskPartial(QWidget* parent, const QString& question, const QString& details,
                           const QString& accept) {
  QMessageBox box(QMessageBox::Question, QStringLiteral("Import folder"), question,
                  QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("AskPartial"));
  QPushButton* go = box.addButton(accept, QMessageBox::AcceptRole);
  box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(go);
  box.setDetailedText(details);
  box.exec();
  // Only the accept button gives true; Cancel, Escape and closing the box all mean that nothing is
  // to change.
  return box.clickedButton() == go;
}

std::optional<int> QtDialogs::ChooseItem(QWidget* parent, const QString& title,
                                         const QString& label, const QStringList& items) {
  bool ok = false;
  const QString chosen = QInputDialog::getItem(parent, title, label, items, 0, false, &ok);
  if (!ok) return std::nullopt;
  // The index is found by text, so the items should differ from one another: of two equal entries,
  // the index of the first is returned whichever was picked.
  const int index = static_cast<int>(items.indexOf(chosen));
  return index < 0 ? std::nullopt : std::optional<int>(index);
}

std::optional<std::string> QtDialogs::AskText(QWidget* parent, const QString& title,
                                              const QString& label) {
  bool ok = false;
  const QString text = QInputDialog::getText(parent, title, label, QLineEdit::Normal, {}, &ok);
  // ok tells a cancel from an empty entry: confirming an empty field returns an empty string, not
  // nullopt. The text comes back as UTF-8.
  if (!ok) return std::nullopt;
  return text.toStdString();
}
