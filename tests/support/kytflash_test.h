// A GoogleTest fixture for tests that run kytflash (the program the test
// names as KYTFLASH) to its end, in a folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kyt::test {

class KytflashTest : public ::testing::Test {
 protected:
  // kytflash with `args`, started in `dir`; `environment` as Child::Launch
  // takes it.
  RunResult Kytflash(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    args.insert(args.begin(), KYTFLASH);
    return kyt::test::Run({.argv = args, .workDir = dir.string(), .environment = environment}, output);
  }

  TempDir files;   // the test's own files
  TempDir output;  // what the programs printed
  const std::filesystem::path& dir = files.path();
};

}  // namespace kyt::test
