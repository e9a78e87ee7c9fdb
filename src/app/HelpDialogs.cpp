#include "HelpDialogs.h"

#include <libdeflate.h>
#include <libimagequant.h>
#include <png.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "base/Version.h"

namespace {

QDialog* MakeWindow(QWidget* parent, const char* name, const QString& title) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(QString::fromLatin1(name));
  dialog->setWindowTitle(title);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  return dialog;
}

void AddCloseButton(QDialog* dialog, QVBoxLayout* layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
  layout->addWidget(buttons);
}

}  // namespace

QString AboutText() {
  return QStringLiteral(
             "<h3>Quillrake %1</h3>"
             "<p>Shows, saves and changes the pictures inside firmware flash images.</p>"
             "<p>Free software under the GNU General Public License, version 3: you may "
             "share and change it under its terms. It comes with no warranty.</p>"
             "<p>Built with:</p><ul>"
             "<li>Qt %2 (running on %3)</li>"
             "<li>libpng %4</li>"
             "<li>libdeflate %5</li>"
             "<li>libimagequant %6</li></ul>")
      .arg(QStringLiteral(QUILL_VERSION), QStringLiteral(QT_VERSION_STR),
           QString::fromLatin1(qVersion()), QString::fromLatin1(png_get_libpng_ver(nullptr)),
           QStringLiteral(LIBDEFLATE_VERSION_STRING), QStringLiteral(LIQ_VERSION_STRING));
}

void ShowAbout(QWidget* parent) {
  QDialog* dialog = MakeWindow(parent, "AboutDialog", QStringLiteral("About Quillrake"));
  auto* layout = new QVBoxLayout(dialog);
  auto* text = new QLabel(AboutText(), dialog);
  text->setObjectName(QStringLiteral("AboutText"));
  text->setTextFormat(Qt::RichText);
  text->setWordWrap(true);
  text->setMinimumWidth(360);
  layout->addWidget(text);
  AddCloseButton(dialog, layout);
  dialog->show();
}

QString FindCommandLineProgram(const QString& programFolder) {
#ifdef Q_OS_WIN
  const QString name = QStringLiteral("quillrake-cli.exe");
#else
  const QString name = QStringLiteral("quillrake-cli");
#endif
  const QFileInfo beside(QDir(programFolder).filePath(name));
  if (beside.isFile() && beside.isExecutable()) return beside.absoluteFilePath();
  return QStandardPaths::findExecutable(QStringLiteral("quillrake-cli"));
}

QString CommandLineHelp(const QString& program) {
  if (program.isEmpty()) {
    return QStringLiteral(
        "quillrake-cli, the command line program, is neither beside this program nor on the "
        "PATH. It comes with Quillrake: put it in one of those places, or run it from where it "
        "is with --help to read its commands.");
  }
  QProcess run;
  run.setProcessChannelMode(QProcess::MergedChannels);
  // The program's own path and a fixed argument: nothing a shell would read.
  run.start(program, QStringList{QStringLiteral("--help")});
  if (run.waitForStarted(5000) && run.waitForFinished(10000) &&
      run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0) {
    return QString::fromLocal8Bit(run.readAll());
  }
  return QStringLiteral(
             "%1 did not run, so it cannot show its commands here. Run it in a "
             "terminal with --help to read them.")
      .arg(QDir::toNativeSeparators(program));
}

void ShowCommandLine(QWidget* parent, const QString& program) {
  QDialog* dialog =
      MakeWindow(parent, "CommandLineDialog", QStringLiteral("Quillrake on the command line"));
  auto* layout = new QVBoxLayout(dialog);
  auto* intro = new QLabel(
      QStringLiteral("The same work without a window, for scripts and whole folders: run "
                     "<b>%1</b> in a terminal.")
          .arg(program.isEmpty() ? QStringLiteral("quillrake-cli")
                                 : QFileInfo(program).fileName().toHtmlEscaped()),
      dialog);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* text = new QPlainTextEdit(CommandLineHelp(program), dialog);
  text->setObjectName(QStringLiteral("CommandLineText"));
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  text->setMinimumSize(640, 360);
  layout->addWidget(text);
  AddCloseButton(dialog, layout);
  dialog->show();
}
