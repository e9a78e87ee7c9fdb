// quillrake-cli: the tool's commands without a window, over whole packs and images. Run is the
// whole program; main calls it once, the page's core (web/) once per command.
#include "cli/Run.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <exception>
#include <iostream>
#include <new>
#include <vector>

#include "base/Platform.h"
#include "base/Version.h"
#include "cli/Commands.h"
#include "cli/Common.h"
#include "cli/Output.h"

namespace quill::cli {

int Run(int argc, char** argv) {
#ifdef SIGXFSZ
  // A write past the file size limit then fails with EFBIG and is reported like a full disk,
  // instead of killing the program half way through a file.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  CLI::App app{"quillrake-cli: pictures, menus and patch lines of firmware flash images"};
  app.set_version_flag("--version", "quillrake-cli " QUILL_VERSION);
  app.require_subcommand(1);
  // A path such as /tmp/x.png is a path, never a Windows-style /option.
  app.allow_windows_style_options(false);
  const std::vector<Command> commands = {
      AddInfoCommand(app),    AddListCommand(app),   AddShowCommand(app),  AddExportCommand(app),
      AddEncodeCommand(app),  AddMenuCommand(app),   AddVkpCommand(app),   AddSampleCommand(app),
      AddReplaceCommand(app), AddImportCommand(app), AddApplyCommand(app), AddDiffCommand(app),
      AddMapCommand(app),
  };

  quill::BinaryStandardStreams();
  // Help and the version go to standard output: when it cannot take them, that is a failure.
  auto printed = [](int status) {
    try {
      FlushStandardOutput();
    } catch (const std::exception& e) {
      std::cerr << "quillrake-cli: " << e.what() << "\n";
      return 1;
    }
    return status;
  };
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return printed(app.exit(e));
  } catch (const CLI::CallForAllHelp& e) {
    return printed(app.exit(e));
  } catch (const CLI::CallForVersion& e) {
    return printed(app.exit(e));
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  for (const Command& c : commands) {
    if (!c.parsed->parsed()) continue;
    try {
      const int status = c.run();
      FlushStandardOutput();
      return status;
    } catch (const std::bad_alloc&) {
      ClearProgressLine();
      std::cerr << "quillrake-cli: not enough memory for " << c.parsed->get_name()
                << "; free some memory or raise the limit\n";
      return 1;
    } catch (const std::exception& e) {
      ClearProgressLine();
      // Firmware texts in a message are shown escaped; the message's own line breaks stay.
      std::cerr << "quillrake-cli: " << quill::PrintableMessage(e.what()) << "\n";
      return 1;
    }
  }
  return 2;
}

}  // namespace quill::cli
