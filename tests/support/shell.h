// Runs a command line in a test and collects what it printed.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kyt::test {

struct RunResult {
  int status = -1;  // exit status, -1 when it did not exit normally
  std::string out;
  std::string err;
};

// `cmd` is built by the test from its own temporary paths; its output is
// collected through files in `dir`.
inline RunResult Shell(const std::string& cmd, const std::filesystem::path& dir) {
  const std::string o = (dir / "stdout.txt").string();
  const std::string e = (dir / "stderr.txt").string();
  const int raw = std::system((cmd + " </dev/null >'" + o + "' 2>'" + e + "'").c_str());
  RunResult r;
  r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream fo(o), fe(e);
  r.out.assign(std::istreambuf_iterator<char>(fo), {});
  r.err.assign(std::istreambuf_iterator<char>(fe), {});
  return r;
}

}  // namespace kyt::test
