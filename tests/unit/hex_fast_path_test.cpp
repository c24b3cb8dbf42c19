// The whole-record reading of HEX text (DecodeHexLine, DecodeHexText) must
// give exactly what DecodeHexChar gives one character at a time: the same
// results at the same characters, with the same records, on good text and
// on every kind of damage, however the text is split into pieces.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "firmware/hex_decoder.h"
#include "firmware/image_loader.h"
#include "support/hex_builder.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace kyt {
namespace {

// One result as a caller sees it: where it came, what it was, and the
// record's fields when it is a good record.
struct Event {
  std::size_t end = 0;  // characters used up to and including the deciding one
  int result = 0;
  uint32_t line = 0;
  uint32_t length = 0;
  uint32_t address = 0;
  uint8_t type = 0;
  std::vector<uint8_t> data;
  std::vector<int> fault;  // what a refusal was about: kind, character, checksums

  bool operator==(const Event&) const = default;
};

Event MakeEvent(std::size_t end, int result, const HexDecoder& d) {
  const HexRecord& rec = d.record();
  Event e{end, result, d.resultLine(), 0, 0, 0, {}, {}};
  if (result != HEX_RECORD_OK) {
    const HexFault& f = d.fault();
    e.fault = {static_cast<int>(f.kind), f.character, f.checksumGiven, f.checksumNeeded};
  }
  if (result == HEX_RECORD_OK) {
    e.length = rec.length;
    e.address = rec.address;
    e.type = rec.type;
    e.data.assign(rec.data.begin(), rec.data.begin() + rec.length);
  }
  return e;
}

struct Outcome {
  std::vector<Event> events;
  HexState finalState = HEX_WAIT_START;
};

// The reference: every character through DecodeHexChar.
Outcome ByCharacter(const std::string& text, std::size_t stopAfter) {
  HexDecoder d;
  Outcome o;
  for (std::size_t i = 0; i < text.size() && o.events.size() < stopAfter; ++i) {
    const HexResult r = d.DecodeHexChar(text[i]);
    if (r != HEX_NEED_MORE) o.events.push_back(MakeEvent(i + 1, r, d));
  }
  o.finalState = d.state();
  return o;
}

// DecodeHexText over the text cut at `cuts` (ascending positions). It is
// stopped at every result, so that the count it returns tells where the
// deciding character was, and resumed after it; `stopAfter` results end it
// as a caller that stops would.
Outcome ByText(const std::string& text, const std::vector<std::size_t>& cuts,
               std::size_t stopAfter) {
  HexDecoder d;
  Outcome o;
  std::size_t pos = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(text.size());
  for (std::size_t to : ends) {
    while (pos < to) {
      bool got = false;
      Event e;
      pos += d.DecodeHexText(std::span<const char>(text.data() + pos, to - pos),
                             [&](HexResult r, const HexRecord&, uint32_t line) {
                               e = MakeEvent(0, r, d);
                               e.line = line;  // given in hand, not read back
                               got = true;
                               return false;
                             });
      if (!got) {
        EXPECT_EQ(pos, to) << "a piece without a result must be used up";
        break;
      }
      e.end = pos;
      o.events.push_back(e);
      if (o.events.size() >= stopAfter) {
        o.finalState = d.state();
        return o;
      }
    }
  }
  o.finalState = d.state();
  return o;
}

class Rng {
 public:
  explicit Rng(uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return static_cast<uint32_t>(x_ >> 16);
  }
  uint32_t Below(uint32_t n) { return Next() % n; }

 private:
  uint64_t x_;
};

// A file's worth of records of every kind the decoder meets: data of 0-255
// bytes, extended addresses, odd types, lower-case digits, LF line ends,
// blank text between records, a byte-order mark at the start.
std::string GoodText(Rng& rng) {
  std::string s;
  if (rng.Below(8) == 0) s += "\xEF\xBB\xBF";
  const unsigned records = 1 + rng.Below(12);
  for (unsigned k = 0; k < records; ++k) {
    const uint32_t pick = rng.Below(10);
    const std::string eol = rng.Below(4) == 0 ? "\n" : "\r\n";
    std::string line;
    if (pick == 0) {
      line = test::ExtendedLinear(rng.Next() << 16, eol);
    } else if (pick == 1) {
      line = test::HexLine(static_cast<uint16_t>(rng.Next()), static_cast<uint8_t>(rng.Below(256)),
                           {}, eol);
    } else {
      std::vector<uint8_t> data(pick == 2 ? 255 : rng.Below(40));
      for (auto& b : data) b = static_cast<uint8_t>(rng.Next());
      line = test::HexLine(static_cast<uint16_t>(rng.Next()), static_cast<uint8_t>(rng.Below(6)),
                           data, eol);
    }
    if (rng.Below(3) == 0) {
      for (char& c : line) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
      }
    }
    if (rng.Below(6) == 0) s += rng.Below(2) == 0 ? std::string("\r\n") : std::string(" \0\t", 3);
    s += line;
  }
  if (rng.Below(2) == 0) s += test::EndOfFile();
  return s;
}

// Characters that each take a different path through the decoder.
const char kNasty[] = {'0', '9', 'A', 'F', 'a', 'f', 'G', 'g', ':', ';', '\r', '\n', ' ', '\t',
                       '\0', '\x7f', '\xff', '/', '@', '`', '\xEF', '\xBB', '\xBF'};

std::string Mutate(std::string s, Rng& rng) {
  const unsigned edits = 1 + rng.Below(3);
  for (unsigned k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t at = rng.Below(static_cast<uint32_t>(s.size()));
    const char c = kNasty[rng.Below(sizeof kNasty)];
    switch (rng.Below(4)) {
      case 0: s[at] = c; break;
      case 1: s.erase(at, 1); break;
      case 2: s.insert(s.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      default: s.resize(at); break;
    }
  }
  return s;
}

std::vector<std::size_t> RandomCuts(const std::string& text, Rng& rng) {
  std::vector<std::size_t> cuts;
  const unsigned n = rng.Below(4);
  for (unsigned k = 0; k < n; ++k) cuts.push_back(rng.Below(static_cast<uint32_t>(text.size() + 1)));
  std::sort(cuts.begin(), cuts.end());
  return cuts;
}

void ExpectSame(const std::string& text, const std::vector<std::size_t>& cuts,
                std::size_t stopAfter = SIZE_MAX) {
  const Outcome want = ByCharacter(text, stopAfter);
  const Outcome got = ByText(text, cuts, stopAfter);
  ASSERT_EQ(got.events.size(), want.events.size());
  for (std::size_t k = 0; k < want.events.size(); ++k) {
    SCOPED_TRACE("result " + std::to_string(k));
    EXPECT_EQ(got.events[k].end, want.events[k].end);
    EXPECT_EQ(got.events[k].result, want.events[k].result);
    EXPECT_EQ(got.events[k], want.events[k]);
  }
  EXPECT_EQ(got.finalState, want.finalState);
}

TEST(HexFastPath, NamedRecordsGiveWhatTheCharacterDecoderGives) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"extended address", ":020000040800F2\r\n"},
      {"end of file", ":00000001FF\r\n"},
      {"LF alone", ":00000001FF\n"},
      {"bad checksum", ":00000001FE\r\n"},
      {"bad checksum, LF alone", ":00000001FE\n"},
      {"space after the checksum", ":00000001FF \r\n:00000001FF\r\n"},
      {"CR CR", ":00000001FF\r\r\n"},
      {"CR at the very end", ":00000001FF\r"},
      {"cut in the data", ":10000000000102030405"},
      {"cut after the length", ":10"},
      {"colon alone", ":"},
      {"non-hex in the length", ":0G000001FF\r\n"},
      {"non-hex in the address", ":00G00001FF\r\n"},
      {"non-hex in the type", ":0000000GFF\r\n"},
      {"non-hex in the checksum", ":00000001FG\r\n"},
      {"colon inside a record", ":0100:00000FF\r\n"},
      {"NUL inside a record", std::string(":01000000\0" "0FF\r\n", 15)},
      {"lower-case digits", ":0400100000aabbccbb\r\n"},
      {"255 data bytes", test::HexLine(0xFFF0, 0, std::vector<uint8_t>(255, 0xA5))},
      {"length says more than the line has", ":05000000010203F5\r\n:00000001FF\r\n"},
      {"blank text between records", std::string("\r\n \t\0\r\n:00000001FF\r\n\r\n", 22)},
      {"comment between records", "\r\n  ;comment\r\n:00000001FF\r\n\r\n"},
      {"no colon at all", "0123456789ABCDEF\r\n"},
      {"damaged colon", ":0100000055AA\r\n;00000001FF\r\n"},
      {"byte-order mark at the start", "\xEF\xBB\xBF:0100000055AA\r\n:00000001FF\r\n"},
      {"part of a byte-order mark", "\xEF\xBB:0100000055AA\r\n:00000001FF\r\n"},
      {"byte-order mark twice", "\xEF\xBB\xBF\xEF\xBB\xBF:00000001FF\r\n"},
      {"byte-order mark after a record", ":0100000055AA\r\n\xEF\xBB\xBF:00000001FF\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectSame(c.text, {});
    // Cut at every position as well: a record split between two pieces.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) ExpectSame(c.text, {cut});
  }
}

TEST(HexFastPath, GeneratedAndDamagedTextGivesWhatTheCharacterDecoderGives) {
  Rng rng(2024);
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string text = GoodText(rng);
    if (round % 4 != 0) text = Mutate(text, rng);
    ExpectSame(text, RandomCuts(text, rng));
    if (HasFatalFailure()) return;
  }
}

TEST(HexFastPath, CallerStoppingAfterAnyResultLeavesTheSamePosition) {
  Rng rng(7);
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string text = Mutate(GoodText(rng), rng);
    const std::size_t results = ByCharacter(text, SIZE_MAX).events.size();
    for (std::size_t stop = 1; stop <= results; ++stop) ExpectSame(text, RandomCuts(text, rng), stop);
    if (HasFatalFailure()) return;
  }
}

TEST(HexFastPath, RefusedRecordLeavesTheDecoderWaitingForItsStart) {
  HexDecoder d;
  const std::string bad = ":00000001FE\r\n";
  EXPECT_EQ(d.DecodeHexLine(bad), 0u);
  EXPECT_EQ(d.state(), HEX_WAIT_START);
  const std::string good = ":0400100000AABBCCBB\r\n:00";
  EXPECT_EQ(d.DecodeHexLine(good), good.size() - 3);
  EXPECT_EQ(d.record().address, 0x10u);
  EXPECT_EQ(d.record().data[3], 0xCC);
}

// The loader reads a file in pieces; a file must load exactly as the same
// text held in memory does, with records cut at every piece boundary.
class LoaderPiecesTest : public ::testing::Test {
 protected:
  void ExpectFileLoadsLikeText(const std::string& text, const std::string& name) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << text;

    test::LogFixture fromText;
    FirmwareLoader a(fromText.log);
    const LoadResult ra = a.LoadFirmwareText(text, name);

    test::LogFixture fromFile;
    FirmwareLoader b(fromFile.log);
    const LoadResult rb = b.LoadFirmware({path.string(), name});

    EXPECT_EQ(rb, ra);
    EXPECT_EQ(b.failureReason(), a.failureReason());
    EXPECT_EQ(fromFile.sink.rows, fromText.sink.rows);
    EXPECT_EQ(b.image()->bytes, a.image()->bytes);
    EXPECT_EQ(b.image()->baseAddress, a.image()->baseAddress);
    EXPECT_EQ(b.image()->bootVersion, a.image()->bootVersion);
    EXPECT_EQ(b.image()->appVersion, a.image()->appVersion);
  }

  test::TempDir tmp_;
  const std::filesystem::path& dir_ = tmp_.path();
};

TEST_F(LoaderPiecesTest, LargeFilesLoadAsTheirTextDoes) {
  // Several hundred KiB, so that reads end inside records; 255-byte records
  // put the boundaries at different places in a line each time.
  auto image = test::PatternBytes(0x60000, 3);
  test::PutVersionBlock(image, 0x400, BOOT_VERSION_HEAD, 0x56010203, BOOT_VERSION_TAIL);
  test::PutVersionBlock(image, 0x20400, APP_VERSION_HEAD, 0x56020007, APP_VERSION_TAIL);
  const std::string good = test::HexFile(0x08000000, image, 255);
  ExpectFileLoadsLikeText(good, "good.hex");

  Rng rng(11);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string damaged = good;
    damaged[200000 + rng.Below(static_cast<uint32_t>(good.size() - 200000))] =
        kNasty[rng.Below(sizeof kNasty)];
    ExpectFileLoadsLikeText(damaged, "damaged.hex");
  }
  ExpectFileLoadsLikeText(good.substr(0, good.size() - 7), "unfinished.hex");
  // A record near the end that gives bytes of the first piece other values.
  for (const uint8_t value : {image[0x20], static_cast<uint8_t>(~image[0x20])}) {
    const std::string again = test::ExtendedLinear(0x08000000) + test::HexLine(0x0020, 0, {value});
    ExpectFileLoadsLikeText(good.substr(0, good.size() - 13) + again + test::EndOfFile(), "again.hex");
  }
  ExpectFileLoadsLikeText(test::HexFile(0x08000000, image, 16, "\n"), "lf.hex");
}

}  // namespace
}  // namespace kyt
