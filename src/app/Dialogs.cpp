#include "Dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QColorDialog>
#include <QFileDialog>
#include <QMessageBox>

namespace {

std::optional<std::string> OpenFile(QWidget* parent, const QString& filter,
                                    const QString& folder = QString()) {
  const QString path = QFileDialog::getOpenFileName(parent, QString(), folder, filter);
  if (path.isEmpty()) return std::nullopt;
  return LocalPath(path);
}

}  // namespace

std::string LocalPath(const QString& path) {
  return std::string(QFile::encodeName(path).constData());
}

QString ShownPath(const std::string& path) {
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
}

QString MessageText(const std::string& message) {
  const QString text = QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size()));
  if (!text.contains(QChar::ReplacementCharacter)) return text;
  return QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
}

std::optional<std::string> QtDialogs::OpenRaw(QWidget* parent, const std::string& folder) {
  return OpenFile(parent, RawFilter, ShownPath(folder));
}

std::optional<std::string> QtDialogs::OpenLangPack(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("LangPack (*.txt)"));
}

std::optional<std::string> QtDialogs::OpenPicture(QWidget* parent) {
  return OpenFile(parent, QStringLiteral("png ( *.png)"));
}

std::optional<std::string> QtDialogs::SavePng(QWidget* parent, const std::string& suggested) {
  QFileDialog dialog(parent, QStringLiteral("Save as PNG"), ShownPath(suggested),
                     QStringLiteral("PNG (*.png);;All files (*)"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setDefaultSuffix(QStringLiteral("png"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return LocalPath(dialog.selectedFiles().first());
}

std::optional<std::string> QtDialogs::ChooseFolder(QWidget* parent, const QString& title,
                                                   const std::string& start) {
  const QString folder = QFileDialog::getExistingDirectory(parent, title, ShownPath(start));
  if (folder.isEmpty()) return std::nullopt;
  return LocalPath(folder);
}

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

void QtClipboard::SetText(const std::string& text) {
  QApplication::clipboard()->setText(
      QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}
