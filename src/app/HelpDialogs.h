// The Help menu's windows: what the program is (version, licence, the libraries it runs on)
// and what its command-line companion offers.
#pragma once

#include <QString>

class QWidget;

// The text of "About Quillrake": program and version, licence, libraries with their versions.
QString AboutText();
// Shows "About Quillrake" as a window of parent (not modal); it closes itself when closed.
void ShowAbout(QWidget* parent);

// The command-line program beside the program in programFolder, else the one on the PATH;
// empty when there is neither.
QString FindCommandLineProgram(const QString& programFolder);
// What `program --help` prints, or a sentence saying it was not found (program empty) or did
// not run.
QString CommandLineHelp(const QString& program);
// Shows that text in a window of parent (not modal), in a fixed-pitch font.
void ShowCommandLine(QWidget* parent, const QString& program);
