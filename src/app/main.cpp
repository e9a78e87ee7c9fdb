// The window program: "quillrake [IMAGE]" opens the window, and IMAGE in it when given.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "Form1.h"
#include "Startup.h"
#include "base/Platform.h"

int main(int argc, char** argv) {
  quill::ReturnLargeBlocksToTheSystem();
  // Help and the version are answered before the window's application exists, which needs a
  // display: "quillrake --help" works in any terminal. Anything else, Qt's own options among
  // them, is read once the window's application has taken those.
  {
    const QCoreApplication probe(argc, argv);
    SetUpApplication();
    const CommandLine early = ParseCommandLine(QCoreApplication::arguments());
    if (early.exit && early.exitCode == 0) {
      std::fputs(early.output.toLocal8Bit().constData(), stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);
  SetUpApplication();
  const CommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
  if (commandLine.exit) {
    std::fputs(commandLine.output.toLocal8Bit().constData(),
               commandLine.exitCode == 0 ? stdout : stderr);
    return commandLine.exitCode;
  }
  Form1 form;
  form.show();
  if (!commandLine.image.isEmpty()) {
    // Opened once the window shows, so that an error box has the window as its parent.
    QTimer::singleShot(0, &form, [&form, &commandLine] { form.OpenImage(commandLine.image); });
  }
  return QApplication::exec();
}
