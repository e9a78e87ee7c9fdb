// Runs the window's test classes, each with the arguments Qt Test takes.
#include <QApplication>
#include <QTest>

#include "BrowseTest.h"
#include "ChangesTest.h"
#include "ChangingPicturesTest.h"
#include "Form1Test.h"
#include "WindowFeaturesTest.h"
#include "WindowMendsTest.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int failures = 0;
  {
    Form1Test test;
    failures += QTest::qExec(&test, argc, argv);
  }
  {
    WindowFeaturesTest test;
    failures += QTest::qExec(&test, argc, argv);
  }
  {
    ChangingPicturesTest test;
    failures += QTest::qExec(&test, argc, argv);
  }
  {
    ChangesTest test;
    failures += QTest::qExec(&test, argc, argv);
  }
  {
    BrowseTest test;
    failures += QTest::qExec(&test, argc, argv);
  }
  {
    WindowMendsTest test;
    failures += QTest::qExec(&test, argc, argv);
  }
  return failures == 0 ? 0 : 1;
}
