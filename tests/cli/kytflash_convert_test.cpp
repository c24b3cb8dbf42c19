// kytflash info and convert as a user runs them. For valid files, convert
// must write what objcopy makes of the same file (less the boot area where
// it is cut): an independent decoder as the oracle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_image.h"
#include "support/child_process.h"
#include "support/hex_builder.h"
#include "support/kytflash_test.h"

namespace kyt {
namespace {

namespace fs = std::filesystem;
using test::EndOfFile;
using test::ExtendedLinear;
using test::HexFile;
using test::HexLine;

using test::RunResult;

// Runs the real kytflash program on firmware files built in a temporary folder and judges it by
// exit status, printed text and the files it leaves. Each test writes its input through the
// fixture, starts a child process and then inspects the folder. Valid input is compared byte for
// byte with objcopy's decoding, while bad input and refused outputs must end in status 2 with a
// reason. The kill test first times one undisturbed run, then interrupts later runs at points
// spread over that time, so its rounds depend on that first measurement and its output.
class KytflashConvert : public test::KytflashTest {
 protected:
  // The stream is a temporary, so it is flushed and closed at the end of its statement. The file
  // is therefore complete before the returned path reaches kytflash.
  fs::path Write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  }
};

TEST_F(KytflashConvert, MatchesObjcopyOnValidFiles) {
  // The image must be longer than the boot area, because the comparison below drops that many
  // bytes. Here 0x34567 bytes less 0x20000 leaves 0x14567, and the version block at 0x200 lies in
  // the part that is cut.
  auto versioned = test::PatternBytes(0x34567, 11);
  test::PutVersionBlock(versioned, 0x200, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL);
  const auto small = test::PatternBytes(0x1234, 5);
  // Out of order, with a gap that objcopy fills with 0xFF as well.
  const std::string outOfOrder = ExtendedLinear(0x08020000) + HexLine(0x0100, 0, test::PatternBytes(32, 2)) +
                                 HexLine(0x0000, 0, test::PatternBytes(16, 3)) + EndOfFile();
  struct Case {
    const char* name;
    std::string text;
    // True where the file starts at the boot base: convert then leaves out the boot area, which
    // objcopy knows nothing of and keeps.
    bool bootCut;
  };
  const Case cases[] = {
      {"boot base, CRLF, 16 per record", HexFile(0x08000000, versioned), true},
      {"boot base, LF only, 32 per record", HexFile(0x08000000, versioned, 32, "\n"), true},
      {"application base", HexFile(0x08020000, small), false},
      {"255 bytes per record", HexFile(0x08020000, small, 255), false},
      {"records out of order with a gap", outOfOrder, false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path hex = Write("in" + std::to_string(i) + ".hex", c.text);
    const fs::path ours = dir / ("ours" + std::to_string(i) + ".bin");
    const fs::path ref = dir / ("ref" + std::to_string(i) + ".bin");
    ++i;
    const RunResult conv = Kytflash({"convert", hex.string(), ours.string()});
    ASSERT_EQ(conv.status, 0) << conv.err;
    // objcopy fills gaps with zero unless told otherwise, so 0xFF is given to match convert. In
    // the out-of-order case the records cover 0x00-0x0F and 0x100-0x11F, which leaves 240 filler
    // bytes in a 288-byte image.
    const RunResult oc = test::Run({.argv = {"objcopy", "-I", "ihex", "-O", "binary", "--gap-fill", "0xFF", hex.string(), ref.string()}}, output);
    ASSERT_EQ(oc.status, 0) << oc.err;
    std::vector<uint8_t> expected = test::ReadBytes(ref);
    // Cuts the reference, not our output, so a convert that kept the boot area or cut too much
    // would fail the comparison.
    if (c.bootCut) expected.erase(expected.begin(), expected.begin() + BOOT_AREA_SIZE);
    EXPECT_EQ(test::ReadBytes(ours), expected);
  }
}

TEST_F(KytflashConvert, InfoPrintsTheLogLinesAndASummary) {
  // 0x21000 bytes from the boot base leave 0x1000 after the 0x20000-byte boot area, hence the 4096
  // expected below. The version block at 0x20100 is 0x100 into the kept part, and 0x56020007 reads
  // as V2.0.7: one byte each for 'V', 2, 0 and 7. No boot block is planted, so the log must say
  // that none was found.
  auto bytes = test::PatternBytes(0x21000, 4);
  test::PutVersionBlock(bytes, 0x20100, APP_VERSION_HEAD, 0x56020007, APP_VERSION_TAIL);
  const fs::path hex = Write("app.hex", HexFile(0x08000000, bytes));
  const RunResult r = Kytflash({"info", hex.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // The log fragments start at the bracket that closes each line's prefix, so the changing part
  // before it is not compared.
  for (const char* expected : {"] HEX文件的基地址:0x08000000\n", "] HEX文件解析完成\n", "] 未找到Bootloader版本\n",
                               "] APP Version:V2.0.7\n", "] 转换后的BIN文件：app.hex.bin,4096Byte\n",
                               "base address:  0x08000000\n", "app version:   V2.0.7\n", "image length:  4096 bytes\n"}) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\nin:\n" << r.out;
  }
}

// The summary's CRC-32 has all its eight digits, as the record's has: this
// image's is 0x000D826F.
TEST_F(KytflashConvert, InfoGivesTheCrcWithItsLeadingZeros) {
  const std::string text = "kyt1491";
  const fs::path hex = Write("crc.hex", HexFile(0x08020000, std::vector<uint8_t>(text.begin(), text.end())));
  const RunResult r = Kytflash({"info", hex.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("image length:  7 bytes\nimage CRC-32:  0x000D826F\n"), std::string::npos) << r.out;
}

// A name from outside (a file, a port) reaches the terminal with its control
// characters escaped, the C1 ones (U+0080-U+009F, UTF-8 C2 80-C2 9F) too.
TEST_F(KytflashConvert, NamesFromOutsideReachTheTerminalEscaped) {
  // The literals are split before "b" because b is a hex digit: written together, the escape would
  // run on and take it in as part of the number.
  const std::string c1First = "a\xC2\x80" "b", c1Last = "a\xC2\x9F" "b", c0 = "a\x1B" "b";
  const fs::path named = Write(c1Last + ".hex", HexFile(0x08020000, test::PatternBytes(16)));
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Says which stream carries the name: info prints a loaded file's name on stdout, while the
    // errors go to stderr.
    bool onStdout;
    std::string shown;
  };
  const Case cases[] = {
      {"info, a file that loads", {"info", named.string()}, true, "file:          " + (dir / "a\\xc2\\x9fb.hex").string()},
      {"info, a missing file", {"info", (dir / (c1First + ".hex")).string()}, false, "a\\xc2\\x80b.hex: No such file"},
      {"connect, a missing port", {"connect", "--port", (dir / c1Last).string()}, false, "a\\xc2\\x9fb: No such file"},
      {"connect, an escape character", {"connect", "--port", (dir / c0).string()}, false, "a\\x1bb: No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Kytflash(c.args);
    const std::string& shown = c.onStdout ? r.out : r.err;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    // Both streams are searched for all three raw names, not just the stream and name of this
    // case, so an unescaped copy elsewhere in the output is caught too.
    for (const std::string& raw : {c1First, c1Last, c0}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
  }
}

TEST_F(KytflashConvert, BadInputGivesAClearMessageAStatusAndNoOutputFile) {
  fs::create_directory(dir / "folder.hex");
  const fs::path unreadable = Write("locked.hex", HexFile(0x08020000, test::PatternBytes(16)));
  ::chmod(unreadable.c_str(), 0);
  const bool root = ::geteuid() == 0;  // root reads it anyway
  struct Case {
    const char* name;
    fs::path input;
    int status;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing file", dir / "missing.hex", 2, "No such file or directory"},
      {"a directory", dir / "folder.hex", 2, "not a regular file (a folder)"},
      {"bad checksum", Write("bad.hex", HexLine(0, 0, {1}, "\r\n", 1) + EndOfFile()), 2,
       "bad.hex: line 1: the record's checksum is 0xFF where its bytes need 0xFE\n"},
      {"no end record", Write("cut.hex", HexLine(0, 0, {1})), 2, "end-of-file"},
      {"wrong firmware", Write("short.hex", HexFile(0x08000000, test::PatternBytes(64))), 2, "boot area"},
      {"binary renamed .hex", Write("bin.hex", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10)), 2,
       "bin.hex: not an Intel HEX file (line 1: byte 0x7F outside a record (a record starts with ':'))\n"},
      {"empty image", Write("empty.hex", EndOfFile()), 2, "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path out = dir / "out.bin";
    const RunResult r = Kytflash({"convert", c.input.string(), out.string()});
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(out));
    const RunResult info = Kytflash({"info", c.input.string()});
    EXPECT_EQ(info.status, c.status);
  }
  if (!root) {
    const RunResult r = Kytflash({"info", unreadable.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  }
  for (const auto& e : fs::directory_iterator(dir)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << "left behind: " << e.path();
  }
}

TEST_F(KytflashConvert, UnwritableOutputLeavesNothingBehind) {
  // The input is valid, so status 2 here can only come from the output side: the folder it names
  // does not exist.
  const fs::path hex = Write("ok.hex", HexFile(0x08020000, test::PatternBytes(100)));
  const RunResult r = Kytflash({"convert", hex.string(), (dir / "no/such/dir/out.bin").string()});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
}

// What the output names is replaced only when it is a regular file other
// than the input; anything else is refused before a byte is written.
TEST_F(KytflashConvert, RefusesAnOutputItDidNotMake) {
  const std::string text = HexFile(0x08020000, test::PatternBytes(100));
  const fs::path hex = Write("same.hex", text);
  // A hard link shares the input's inode under an unrelated name, so comparing path text cannot
  // detect it. Writing through it would overwrite the firmware being read.
  fs::create_hard_link(hex, dir / "hard.bin");
  fs::create_symlink(hex, dir / "soft.bin");
  // Opening a FIFO for writing normally blocks until a reader appears, so it has to be refused
  // before it is opened.
  ASSERT_EQ(::mkfifo((dir / "fifo.bin").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.bin");
  struct Case {
    const char* name;
    fs::path out;
    const char* message;
  };
  const Case cases[] = {
      {"the input itself", hex, "it is the input file"},
      {"the input by another spelling", dir / "." / "same.hex", "it is the input file"},
      {"a hard link to the input", dir / "hard.bin", "it is the input file"},
      {"a symbolic link to the input", dir / "soft.bin", "it is the input file"},
      {"a device", "/dev/null", "it is a device, not a regular file"},
      {"a FIFO", dir / "fifo.bin", "it is a FIFO, not a regular file"},
      {"a folder", dir / "folder.bin", "it is a folder, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = Kytflash({"convert", hex.string(), c.out.string()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("kytflash: will not write " + c.out.string() + ": " + c.message), std::string::npos) << r.err;
  }
  // These checks follow all the cases because a message alone does not prove that nothing was
  // touched. A rename over the output would have turned the link, FIFO or device into a regular
  // file.
  EXPECT_EQ(test::ReadFile(hex), text) << "the input was changed";
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_fifo(dir / "fifo.bin"));
  EXPECT_TRUE(fs::is_symlink(dir / "soft.bin"));
  EXPECT_TRUE(fs::is_directory(dir / "folder.bin"));
}

TEST_F(KytflashConvert, OutputNameOf254CharactersIsWritten) {
  const fs::path hex = Write("ok.hex", HexFile(0x08020000, test::PatternBytes(100, 6)));
  // 250 characters and ".bin" make 254, one below the usual limit of 255. A temporary name made by
  // adding a longer suffix to this one would not fit.
  const fs::path out = dir / (std::string(250, 'o') + ".bin");
  const RunResult r = Kytflash({"convert", hex.string(), out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(test::ReadBytes(out), test::PatternBytes(100, 6));
}

// Killed at any moment, convert leaves the output whole or absent (or the
// older file it was replacing) and nothing else beside it.
TEST_F(KytflashConvert, KilledWhileWritingLeavesNothingBehind) {
  // Two records 4 MiB apart: a small file and a large image, so that the
  // write takes a while.
  constexpr uint32_t kSize = 4 << 20;
  // The second record sits at 0x08410000 + 0xFFFC, so its four bytes end at 0x0841FFFF. Counted
  // from 0x08020000 that is exactly 4 MiB, which the size check on the first run confirms.
  const std::string text = ExtendedLinear(0x08020000) + HexLine(0, 0, {1, 2, 3, 4}) +
                           ExtendedLinear(0x08020000 + kSize - 0x10000) + HexLine(0xFFFC, 0, {5, 6, 7, 8}) +
                           EndOfFile();
  // A folder of its own lets the rounds compare the complete listing, so a leftover is noticed
  // whatever its name.
  const fs::path work = dir / "work";
  fs::create_directory(work);
  const fs::path hex = work / "big.hex";
  std::ofstream(hex, std::ios::binary) << text;
  const fs::path out = work / "out.bin";
  const std::string old = "an older image";

  // Starts convert and returns once it has loaded the file (its size report
  // is the last line before the write), or has ended.
  auto start = [&] {
    auto child = std::make_unique<test::Child>(test::Child::Launch{.argv = {KYTFLASH, "convert", hex.string(), out.string()}});
    EXPECT_TRUE(child->started());
    while (const auto line = child->ReadLine(20'000)) {
      if (line->ends_with("Byte")) break;
    }
    return child;
  };
  // How long the write takes here, so that the signals fall all over it.
  auto first = start();
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(first->Wait(60'000), 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  const std::vector<uint8_t> whole = test::ReadBytes(out);
  ASSERT_EQ(whole.size(), kSize);

  constexpr int kRounds = 18;
  const int signals[] = {SIGINT, SIGTERM, SIGKILL};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Over 18 rounds each signal comes up six times. SIGINT and SIGTERM each get three rounds with
    // an older file and three without.
    const int sig = signals[round % 3];
    // An older file to replace, except with SIGKILL, which nothing can hold
    // off between naming the new file and renaming it over the old.
    const bool replace = sig != SIGKILL && round % 2 == 0;
    fs::remove(out);
    if (replace) std::ofstream(out, std::ios::binary) << old;
    auto child = start();
    // The delay grows from 0 in round 0 to 17/18 of the measured time in round 17.
    std::this_thread::sleep_for(span * round / kRounds);
    ::kill(child->pid(), sig);
    // The exit status is not compared, because convert may finish before the signal reaches it.
    // Waiting still matters: the folder may be inspected only once the process has ended.
    ASSERT_TRUE(child->Wait(60'000).has_value());

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(work)) names.push_back(e.path().filename().string());
    // Directory order is unspecified, so the names are sorted before they are compared with a
    // fixed list.
    std::sort(names.begin(), names.end());
    if (fs::exists(out)) {
      EXPECT_EQ(names, (std::vector<std::string>{"big.hex", "out.bin"}));
      const auto got = test::ReadBytes(out);
      EXPECT_TRUE(got == whole || (replace && std::string(got.begin(), got.end()) == old))
          << "a partial output of " << got.size() << " bytes";
    } else {
      EXPECT_EQ(names, std::vector<std::string>{"big.hex"});
      EXPECT_FALSE(replace) << "the older file was lost";
    }
  }
}

TEST_F(KytflashConvert, UsageErrorsGiveStatus1) {
  const std::vector<std::string> cases[] = {{}, {"convert", "onlyone.hex"}, {"info"}, {"frobnicate"}};
  for (const auto& args : cases) {
    // The empty command line needs its own label, as it has no first element to read.
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    EXPECT_EQ(Kytflash(args).status, 1);
  }
}

}  // namespace
}  // namespace kyt
