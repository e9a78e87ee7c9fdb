// The program's start: the application's names, and what its command line asks for.
#pragma once

#include <QString>
#include <QStringList>

// Names the application "Quillrake" (the caption and the dialogs carry no further suffix).
void SetUpApplication();

struct CommandLine {
  QString image;      // an image to open at start, or empty
  bool exit = false;  // help, the version or a usage error was asked for: print and stop
  int exitCode = 0;
  QString output;  // what to print before stopping (on stderr for a usage error)
};

// Reads "quillrake [IMAGE]", "--help" and "--version" from the program's arguments.
CommandLine ParseCommandLine(const QStringList& arguments);
