// Runs the window's test classes, each with the arguments Qt Test takes. QUILL_TEST_CLASSES
// (names separated by commas) runs only those classes, so that test functions named on the
// command line belong to them.
#include <QApplication>
#include <QTest>

#include "BrowseTest.h"
#include "ChangesTest.h"
#include "ChangingPicturesTest.h"
#include "Form1Test.h"
#include "WindowFeaturesTest.h"
#include "WindowMendsTest.h"

namespace {

template <typename Test>
int Run(const char* name, int argc, char** argv) {
  const QStringList only =
      qEnvironmentVariable("QUILL_TEST_CLASSES").split(QLatin1Char(','), Qt::SkipEmptyParts);
  if (!only.isEmpty() && !only.contains(QLatin1String(name))) return 0;
  Test test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failures = 0;
  failures += Run<Form1Test>("Form1Test", argc, argv);
  failures += Run<WindowFeaturesTest>("WindowFeaturesTest", argc, argv);
  failures += Run<ChangingPicturesTest>("ChangingPicturesTest", argc, argv);
  failures += Run<ChangesTest>("ChangesTest", argc, argv);
  failures += Run<BrowseTest>("BrowseTest", argc, argv);
  failures += Run<WindowMendsTest>("WindowMendsTest", argc, argv);
  return failures == 0 ? 0 : 1;
}
