#include "Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace {

std::optional<std::string> OpenFile(QWidget* parent, const QString& filter) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
  if (path.isEmpty()) return std::nullopt;
  return std::string(QFile::encodeName(path).constData());
}

}  // namespace

std::optional<std::string> QtDialogs::OpenRaw(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("RAW (*.raw)"));
}

std::optional<std::string> QtDialogs::OpenLangPack(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("LangPack (*.txt)"));
}

std::optional<std::string> QtDialogs::OpenPicture(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("png ( *.png)"));
}

std::optional<std::uint32_t> QtDialogs::ChooseColour(QWidget* parent, std::uint32_t initial) {
  const QColor start(initial & 0xFF, (initial >> 8) & 0xFF, (initial >> 16) & 0xFF);
  const QColor c = QColorDialog::getColor(start, parent);
  if (!c.isValid()) return std::nullopt;
  return static_cast<std::uint32_t>(c.red()) | (static_cast<std::uint32_t>(c.green()) << 8) |
         (static_cast<std::uint32_t>(c.blue()) << 16);
}

void QtDialogs::ShowError(QWidget* parent, const std::string& message) {
  QMessageBox::critical(parent, QApplication::applicationName(), QString::fromLatin1(message));
}

void QtClipboard::SetText(const std::string& text) {
  QApplication::clipboard()->setText(
      QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}
