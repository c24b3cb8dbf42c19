// kytflash's output files: written whole or not at all, by either way of
// writing (an unnamed file linked in, or a named temporary file where the
// system has no unnamed ones), with nothing left beside them when a signal
// ends the program mid-write.
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/hex_builder.h"
#include "support/temp_dir.h"

namespace kyt::platform {
namespace {

namespace fs = std::filesystem;

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class OutputFile : public ::testing::TestWithParam<bool> {
 protected:
  [[nodiscard]] WriteOptions Options() const { return {.unnamedTemporary = GetParam()}; }

  test::TempDir tmp_;
  const fs::path& dir_ = tmp_.path();
};

TEST_P(OutputFile, WritesNewFilesAndReplacesOldOnes) {
  const fs::path out = dir_ / "out.bin";
  const auto first = test::PatternBytes(5000, 1);
  const auto second = test::PatternBytes(300, 2);
  std::string error;
  ASSERT_TRUE(WriteWholeFile(out.string(), first, &error, Options())) << error;
  EXPECT_EQ(test::ReadBytes(out), first);
  ASSERT_TRUE(WriteWholeFile(out.string(), second, &error, Options())) << error;
  EXPECT_EQ(test::ReadBytes(out), second);
  ASSERT_TRUE(WriteWholeFile(out.string(), {}, &error, Options())) << error;
  EXPECT_TRUE(test::ReadBytes(out).empty());
  EXPECT_EQ(Names(dir_), std::set<std::string>{"out.bin"});
  // An ordinary file, as the umask makes it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fs::status(out).permissions(), static_cast<fs::perms>(0666 & ~mask));
}

TEST_P(OutputFile, NameOfTheLongestLengthAllowedIsWritten) {
  const fs::path out = dir_ / (std::string(250, 'n') + ".bin");  // 254 characters
  std::string error;
  ASSERT_TRUE(WriteWholeFile(out.string(), test::PatternBytes(64), &error, Options())) << error;
  EXPECT_EQ(test::ReadBytes(out), test::PatternBytes(64));
  // It replaces one such file too.
  ASSERT_TRUE(WriteWholeFile(out.string(), test::PatternBytes(65), &error, Options())) << error;
  EXPECT_EQ(test::ReadBytes(out), test::PatternBytes(65));
  EXPECT_EQ(Names(dir_).size(), 1u);
}

TEST_P(OutputFile, FailureSaysWhyAndLeavesNothing) {
  std::string error;
  EXPECT_FALSE(WriteWholeFile((dir_ / "missing/out.bin").string(), test::PatternBytes(8), &error, Options()));
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_TRUE(Names(dir_).empty());
}

// A write that fails part way (a full disk; here the file size limit, with
// its signal held back so that the write itself fails) says why and leaves
// neither the output nor a temporary file. In a child, whose limits and
// signal mask end with it.
TEST_P(OutputFile, WriteFailingPartWayLeavesNothing) {
  const fs::path out = dir_ / "out.bin";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    sigset_t xfsz;
    ::sigemptyset(&xfsz);
    ::sigaddset(&xfsz, SIGXFSZ);
    ::sigprocmask(SIG_BLOCK, &xfsz, nullptr);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(4);
    std::string error;
    const bool written = WriteWholeFile(out.string(), test::PatternBytes(10000, 5), &error, Options());
    ::_exit(written ? 2 : error == "File too large" ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the write succeeded, 3: another reason was given";
  EXPECT_TRUE(Names(dir_).empty()) << *Names(dir_).begin();
}

// A child writes 16 MiB again and again; the test ends it with a signal at a
// random moment. The output must then be absent or whole, with nothing else
// in the folder, whether it was new or replaced an older file.
TEST_P(OutputFile, SignalMidWriteLeavesTheOutputWholeOrAbsentAndNothingElse) {
  const std::vector<uint8_t> data = test::PatternBytes(16 << 20, 3);
  const std::vector<uint8_t> old = test::PatternBytes(100, 4);
  const fs::path out = dir_ / "out.bin";
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  uint32_t seed = 12345;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool replace = round % 2 == 1;
    fs::remove(out);
    if (replace) std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(old.data()), 100);

    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string error;
      for (;;) {
        if (!WriteWholeFile(out.string(), data, &error, Options())) ::_exit(3);
      }
    }
    seed = seed * 1103515245u + 12345u;
    const timespec pause{0, static_cast<long>(1'000'000 + (seed >> 8) % 60'000'000)};
    ::nanosleep(&pause, nullptr);
    const int sig = signals[round % 3];
    ::kill(pid, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);

    std::set<std::string> expected;
    if (fs::exists(out)) expected.insert("out.bin");
    EXPECT_EQ(Names(dir_), expected) << "left beside the output";
    if (fs::exists(out)) {
      const auto got = test::ReadBytes(out);
      EXPECT_TRUE(got == data || (replace && got == old)) << "a partial output of " << got.size() << " bytes";
    } else {
      EXPECT_FALSE(replace) << "the older file was lost";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputFile, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("Unnamed") : std::string("NamedTemporary");
});

TEST(CheckOutput, RefusesWhatItDidNotMake) {
  const test::TempDir tmp;
  const fs::path& dir = tmp.path();
  const fs::path in = dir / "in.hex";
  std::ofstream(in) << ":00000001FF\n";
  std::ofstream(dir / "old.bin") << "old";
  fs::create_hard_link(in, dir / "hard.bin");
  fs::create_symlink(in, dir / "soft.bin");
  fs::create_symlink(dir / "old.bin", dir / "link-to-old.bin");
  fs::create_symlink("/dev/null", dir / "link-to-null.bin");
  ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.bin");
  struct Case {
    std::string out;
    OutputRefusal refusal;
    const char* what;
  };
  const Case cases[] = {
      {(dir / "new.bin").string(), OutputRefusal::kNone, ""},
      {(dir / "old.bin").string(), OutputRefusal::kNone, ""},
      {(dir / "no/such/folder.bin").string(), OutputRefusal::kNone, ""},
      {in.string(), OutputRefusal::kIsInput, ""},
      {(dir / "." / "in.hex").string(), OutputRefusal::kIsInput, ""},
      {(dir / "hard.bin").string(), OutputRefusal::kIsInput, ""},
      {(dir / "soft.bin").string(), OutputRefusal::kIsInput, ""},
      {"/dev/null", OutputRefusal::kNotRegular, "a device"},
      {(dir / "link-to-null.bin").string(), OutputRefusal::kNotRegular, "a device"},
      {(dir / "link-to-old.bin").string(), OutputRefusal::kNotRegular, "a symbolic link"},
      {(dir / "fifo.bin").string(), OutputRefusal::kNotRegular, "a FIFO"},
      {(dir / "folder.bin").string(), OutputRefusal::kNotRegular, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    std::string what;
    EXPECT_EQ(CheckOutput(c.out, in.string(), &what), c.refusal);
    EXPECT_EQ(what, c.what);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kyt::platform
