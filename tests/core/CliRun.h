// quillrake-cli run through the system's shell (cmd.exe on Windows), as a user runs it: its
// exit status, its standard output as bytes and, when asked, its standard error.
#pragma once

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <filesystem>
#include <string>

#include "Fixtures.h"

namespace quill::test {

struct CliRun {
  int status;
  std::string out, err;
};

// args as the shell reads them. Standard error goes to errFile (read back into err, then
// removed) or, without one, nowhere. before comes first on the command line (a ulimit, say).
inline CliRun RunCli(const std::string& args, const std::string& errFile = "",
                     const std::string& before = "") {
#ifdef _WIN32
  const std::string cli = Utf8FromPath(std::filesystem::path(QUILL_CLI_PATH).make_preferred());
  const std::string cmd = before + cli + " " + args + " 2>" + (errFile.empty() ? "NUL" : errFile);
  FILE* p = ::_popen(cmd.c_str(), "rb");
#else
  const std::string cmd = before + std::string(QUILL_CLI_PATH) + " " + args + " 2>" +
                          (errFile.empty() ? "/dev/null" : errFile);
  FILE* p = ::popen(cmd.c_str(), "r");
#endif
  CliRun run{-1, "", ""};
  if (p == nullptr) return run;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) run.out.append(buf, n);
#ifdef _WIN32
  run.status = ::_pclose(p);
#else
  const int status = ::pclose(p);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  if (!errFile.empty()) {
    const auto e = ReadFile(errFile);
    run.err.assign(e.begin(), e.end());
    std::error_code ec;
    std::filesystem::remove(PathFromUtf8(errFile), ec);
  }
  return run;
}

// The same with standard error kept in a file of dir.
inline CliRun Cli(const std::string& args, const TempDir& dir) {
  return RunCli(args, dir.File("stderr.txt"));
}

}  // namespace quill::test
