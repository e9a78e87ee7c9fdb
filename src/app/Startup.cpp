/*
 * Sets the application's names and turns the arguments into a CommandLine value. Nothing is
 * printed or ended here: the caller acts on exit, exitCode and output, which lets it parse once
 * before the window's application exists and again after.
 */
#include "Startup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>

#include "base/Version.h"

void SetUpApplication() {
  QApplication::setApplicationName(QStringLiteral("Quillrake"));
  QApplication::setOrganizationName(QStringLiteral("Quillrake"));
  QApplication::setApplicationVersion(QStringLiteral(QUILL_VERSION));
  QGuiApplication::setDesktopFileName(QStringLiteral("quillrake"));
}

CommandLine ParseCommandLine(const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Shows and saves the pictures of a firmware flash image."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("image"),
                               QStringLiteral("Firmware flash image (.raw) to open"),
                               QStringLiteral("[IMAGE]"));
  CommandLine result;
  // The order of the tests decides: an unknown option wins over --help, and --help with two images
  // still gives the help and code 0, while two images alone give code 2.
  if (!parser.parse(arguments)) {
    result = {QString(), true, 2, parser.errorText() + QLatin1Char('\n')};
  } else if (parser.isSet(help)) {
    result = {QString(), true, 0, parser.helpText()};
  } else if (parser.isSet(version)) {
    result = {QString(), true, 0,
              QStringLiteral("Quillrake %1\n").arg(QStringLiteral(QUILL_VERSION))};
  } else if (parser.positionalArguments().size() > 1) {
    result = {QString(), true, 2, QStringLiteral("Give one image at most.\n")};
  } else if (parser.positionalArguments().size() == 1) {
    // Made absolute against the folder that is current now; whether the file exists is not checked
    // here.
    result.image = QFileInfo(parser.positionalArguments().first()).absoluteFilePath();
  }
  return result;
}
