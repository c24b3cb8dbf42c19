// `kytflash info` on each bad firmware file of support/bad_files.h: status
// 2, the file named and the reason given (the line and what is wrong there),
// no image reported - and no hang on the FIFO. And what is not a regular
// file, for each command that reads one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/bad_files.h"
#include "support/child_process.h"
#include "support/pty.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;

class KytflashInfo : public ::testing::TestWithParam<test::BadFile> {
 protected:
  test::TempDir files_;   // the files made at run time
  test::TempDir output_;  // what kytflash printed
};

TEST_P(KytflashInfo, ExitsWithTheFirmwareFileStatus) {
  const fs::path path = test::BadFilePath(files_.path(), GetParam().name);
  test::Child::Launch launch;
  launch.argv = {KYTFLASH, "info", path.string()};
  launch.stdoutFile = output_.File("out");
  launch.stderrFile = output_.File("err");
  test::Child child(launch);
  ASSERT_TRUE(child.started());
  const std::optional<int> status = child.Wait(20000);
  const std::string output = test::ReadFile(output_.File("out")) + test::ReadFile(output_.File("err"));
  ASSERT_TRUE(status.has_value()) << "no end after 20 s\n" << output;
  EXPECT_EQ(*status, 2) << output;
  // It says which file and why, on top of the log lines.
  EXPECT_NE(output.find("kytflash: "), std::string::npos) << output;
  EXPECT_NE(output.find(path.string()), std::string::npos) << output;
  // The reason names the line and what is wrong there; a file that cannot
  // be opened gets the system's reason instead.
  // A file that is not text from its first byte is also said not to be
  // an Intel HEX file.
  if (GetParam().result != LoadResult::kOpenFailed) {
    const std::string text = test::ReadFile(path);
    const auto first = text.empty() ? ':' : static_cast<unsigned char>(text[0]);
    const bool binary = first != '\t' && first != '\r' && first != '\n' && (first < 0x20 || first >= 0x7F) &&
                        !text.starts_with("\xEF\xBB\xBF");
    const std::string said = binary ? "not an Intel HEX file (" + GetParam().reason + ")" : GetParam().reason;
    EXPECT_NE(output.find(path.string() + ": " + said + "\n"), std::string::npos) << output;
  }
  EXPECT_EQ(output.find("image length:"), std::string::npos) << output;
}

INSTANTIATE_TEST_SUITE_P(BadFiles, KytflashInfo, ::testing::ValuesIn(test::BadFileCases()),
                         test::BadFileTestName);

// What is not a regular file, named x.hex, is refused by each command that
// reads a firmware file with that reason and what it is, at once: a FIFO
// is not waited on, a terminal not opened.
TEST(KytflashNotAFile, EachCommandSaysItIsNotARegularFile) {
  test::TempDir files;
  test::TempDir output;
  test::Pty pty;
  ASSERT_TRUE(pty.ok());
  struct Kind {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* what;
  };
  const Kind kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); }, "a character device"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
      {"link to a terminal", [&](const fs::path& p) { fs::create_symlink(pty.slavePath(), p); },
       "a character device"},
  };
  int n = 0;
  for (const Kind& k : kinds) {
    const fs::path dir = files.path() / std::to_string(++n);
    fs::create_directory(dir);
    const fs::path hex = dir / "x.hex";
    k.make(hex);
    const std::vector<std::vector<std::string>> commands = {
        {KYTFLASH, "info", hex.string()},
        {KYTFLASH, "convert", hex.string(), (dir / "out.bin").string()},
        {KYTFLASH, "upgrade", hex.string(), "--port", (dir / "no-port").string()},
    };
    for (const auto& argv : commands) {
      SCOPED_TRACE(std::string(k.name) + ": " + argv[1]);
      const test::RunResult r = test::Run({.argv = argv}, output, 20000);
      ASSERT_NE(r.status, -1) << "no end after 20 s";
      EXPECT_EQ(r.status, 2) << r.err;
      const std::string reason = "cannot open " + hex.string() + ": not a regular file (" + k.what + ")";
      EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
      EXPECT_FALSE(fs::exists(dir / "out.bin"));
    }
  }
}

}  // namespace
}  // namespace kyt
