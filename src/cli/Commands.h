// The subcommands of quillrake-cli: each adds itself to the program's parser and returns what
// runs it once the command line has been read.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace quill::cli {

struct Command {
  CLI::App* parsed = nullptr;  // the subcommand, to ask whether it was given
  std::function<int()> run;    // raises QuillError with the message for stderr on failure
};

Command AddInfoCommand(CLI::App& app);
Command AddListCommand(CLI::App& app);
Command AddShowCommand(CLI::App& app);
Command AddExportCommand(CLI::App& app);
Command AddEncodeCommand(CLI::App& app);
Command AddMenuCommand(CLI::App& app);
Command AddVkpCommand(CLI::App& app);
Command AddSampleCommand(CLI::App& app);
Command AddReplaceCommand(CLI::App& app);
Command AddImportCommand(CLI::App& app);
Command AddApplyCommand(CLI::App& app);
Command AddDiffCommand(CLI::App& app);
Command AddMapCommand(CLI::App& app);

}  // namespace quill::cli
