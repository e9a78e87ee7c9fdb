// quillrake-cli: the tool's commands without a window, over whole packs and images.
#include <CLI/CLI.hpp>
#include <exception>
#include <iostream>
#include <vector>

#include "base/Version.h"
#include "cli/Commands.h"

int main(int argc, char** argv) {
  using namespace quill::cli;
  CLI::App app{"quillrake-cli: pictures, menus and patch lines of firmware flash images"};
  app.set_version_flag("--version", "quillrake-cli " QUILL_VERSION);
  app.require_subcommand(1);
  const std::vector<Command> commands = {
      AddInfoCommand(app),    AddListCommand(app),   AddShowCommand(app), AddExportCommand(app),
      AddEncodeCommand(app),  AddMenuCommand(app),   AddVkpCommand(app),  AddSampleCommand(app),
      AddReplaceCommand(app), AddImportCommand(app),
  };

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  for (const Command& c : commands) {
    if (!c.parsed->parsed()) continue;
    try {
      return c.run();
    } catch (const std::exception& e) {
      std::cerr << "quillrake-cli: " << e.what() << "\n";
      return 1;
    }
  }
  return 2;
}
