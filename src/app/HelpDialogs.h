// The Help menu's windows: what the program is (version, licence, the libraries it runs on)
// and what its command-line companion offers.
#pragma once

#include <QString>

class QWidget;

// The text of "About Quillrake": program and version, licence, libraries with their versions.
QString AboutText();
// Shows "About Quillrake" as a window of parent (not modal); it closes itself when closed.
void ShowAbout(QWidget* parent);

// What `program --help` prints, or a sentence saying where the program was looked for.
QString CommandLineHelp(const QString& program);
// Shows that text in a window of parent (not modal), in a fixed-pitch font.
void ShowCommandLine(QWidget* parent, const QString& program);
