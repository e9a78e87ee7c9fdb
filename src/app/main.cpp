// The window program: reads no command line, settings or registry.
#include <QApplication>

#include "Form1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Quillrake"));
  QApplication::setApplicationDisplayName(QStringLiteral("Quillrake"));
  Form1 form;
  form.show();
  return QApplication::exec();
}
