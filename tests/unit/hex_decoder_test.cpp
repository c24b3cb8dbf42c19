/*
 * Feeds Intel HEX text to a HexDecoder one character at a time and checks what each character
 * gives. Most characters give HEX_NEED_MORE; the one that completes or spoils a record gives the
 * result, after which record(), fault(), resultLine() and state() describe it. Text that stops
 * without a line end is closed with EndHexText, and ResetHexDecoder starts a new text. FeedAll
 * keeps every result for tests that look for the first decisive character, and FeedLine is for
 * text in which only the last character may decide.
 */
#include "firmware/hex_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hex_builder.h"

namespace kyt {
namespace {

// Feeds `text` and returns the result of every character.
std::vector<int> FeedAll(HexDecoder& d, const std::string& text) {
  // One result for each character, so an index into the results is also an index into the text.
  std::vector<int> r;
  for (char c : text) r.push_back(d.DecodeHexChar(c));
  return r;
}

// The result of the last character, checking all before it were HEX_NEED_MORE.
int FeedLine(HexDecoder& d, const std::string& text) {
  const std::vector<int> r = FeedAll(d, text);
  // Written as i + 1 < size, because size() - 1 would wrap round to a huge number for an empty
  // text.
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    EXPECT_EQ(r[i], HEX_NEED_MORE) << "at character " << i << " of " << text;
  }
  // The text must not be empty, since back() needs an element.
  return r.back();
}

TEST(HexDecoder, ExtendedAddressRecord) {
  HexDecoder d;
  // The bytes 02 00 00 04 08 00 add up to 0x0E, and the checksum F2 brings the sum to 0x100, which
  // is zero in its low byte. The record is complete only at the line feed.
  EXPECT_EQ(FeedLine(d, ":020000040800F2\r\n"), HEX_RECORD_OK);
  EXPECT_EQ(d.record().length, 2u);
  EXPECT_EQ(d.record().address, 0u);
  EXPECT_EQ(d.record().type, 4);
  EXPECT_EQ(d.record().data[0], 0x08);
  EXPECT_EQ(d.record().data[1], 0x00);
  EXPECT_EQ(d.state(), HEX_WAIT_START);
}

TEST(HexDecoder, RecordResults) {
  struct Case {
    const char* name;
    std::string text;
    int result;  // of the last character
  };
  // A wrong checksum is reported at the line end and not at its last digit, while a character that
  // cannot stand where it is gives its result at once. For the lower-case row, 04 + 10 + aa + bb +
  // cc is 0x245, whose low byte 0x45 needs the checksum 0xBB.
  const Case cases[] = {
      {"end of file", ":00000001FF\r\n", HEX_RECORD_OK},
      {"end of file with LF alone", ":00000001FF\n", HEX_RECORD_OK},
      {"bad checksum", ":00000001FE\r\n", HEX_BAD_CHECKSUM},
      {"bad checksum with LF alone", ":00000001FE\n", HEX_BAD_CHECKSUM},
      {"space after the checksum", ":00000001FF ", HEX_BAD_LINE_END},
      {"CR then something else", ":00000001FFx", HEX_BAD_LINE_END},
      {"CR then something other than LF", ":00000001FF\r\r", HEX_BAD_LINE_END},
      {"non-hex in the length", ":0G000001FF\r\n", HEX_BAD_CHARACTER},
      {"non-hex in the data", ":01000000Z0FF\r\n", HEX_BAD_CHARACTER},
      {"colon inside a record", ":0100:00000FF\r\n", HEX_BAD_CHARACTER},
      {"lower-case digits", ":0400100000aabbccbb\r\n", HEX_RECORD_OK},
      {"data record", test::HexLine(0x1234, 0, {1, 2, 3}), HEX_RECORD_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexDecoder d;
    // The whole text is fed, also past an error, so the rest of a spoiled line may give further
    // results. Only the first one is compared.
    const std::vector<int> r = FeedAll(d, c.text);
    // The result comes at the first character that decides it.
    std::size_t first = 0;
    while (first < r.size() && r[first] == HEX_NEED_MORE) ++first;
    ASSERT_LT(first, r.size());
    EXPECT_EQ(r[first], c.result);
    EXPECT_EQ(d.state(), HEX_WAIT_START);
  }
}

// At the end of the text an end-of-file record needs no line end; any other
// record cut there gives nothing, and a record already ended gives nothing
// more.
TEST(HexDecoder, EndOfTextEndsAnEndOfFileRecordWithoutItsLineEnd) {
  struct Case {
    const char* name;
    std::string text;
    int result;     // of EndHexText
    uint32_t line;  // of that result, when it is one
  };
  const Case cases[] = {
      {"no line end", ":00000001FF", HEX_RECORD_OK, 1},
      {"CR alone", ":00000001FF\r", HEX_RECORD_OK, 1},
      {"after other lines", "\r\n\n:00000001FF", HEX_RECORD_OK, 3},
      {"checksum wrong", ":00000001FE", HEX_BAD_CHECKSUM, 1},
      {"cut in the checksum", ":00000001F", HEX_NEED_MORE, 0},
      {"a data record", ":0100000001FE", HEX_NEED_MORE, 0},
      {"with its line end", ":00000001FF\n", HEX_NEED_MORE, 0},
      {"no text", "", HEX_NEED_MORE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexDecoder d;
    const std::vector<int> fed = FeedAll(d, c.text);
    // The row with its line end gave its result at the line feed, so the check that feeding gave
    // nothing applies only where EndHexText is to give the result.
    if (c.result != HEX_NEED_MORE) {
      EXPECT_EQ(fed, std::vector<int>(c.text.size(), HEX_NEED_MORE));
    }
    EXPECT_EQ(d.EndHexText(), c.result);
    if (c.result != HEX_NEED_MORE) {
      EXPECT_EQ(d.resultLine(), c.line);
      // The record is filled in even when its checksum is wrong.
      EXPECT_EQ(d.record().type, 1);
      EXPECT_EQ(d.state(), HEX_WAIT_START);
    }
    // Said twice, it gives nothing more.
    EXPECT_EQ(d.EndHexText(), HEX_NEED_MORE);
  }
}

TEST(HexDecoder, LowerAndUpperCaseDigitsGiveTheSameBytes) {
  HexDecoder d;
  // The data bytes are 00 AA BB CC, so the first digit pair with letters is data[1].
  ASSERT_EQ(FeedLine(d, ":0400100000aabbccbb\r\n"), HEX_RECORD_OK);
  EXPECT_EQ(d.record().address, 0x0010u);
  EXPECT_EQ(d.record().data[1], 0xAA);
  EXPECT_EQ(d.record().data[2], 0xBB);
  EXPECT_EQ(d.record().data[3], 0xCC);
  ASSERT_EQ(FeedLine(d, ":0400100000AABBCCBB\r\n"), HEX_RECORD_OK);
  EXPECT_EQ(d.record().data[1], 0xAA);
}

TEST(HexDecoder, SixteenDataBytes) {
  std::vector<uint8_t> bytes(16);
  // Runs from 0xF0 down to 0x87 in steps of 7, so the sixteen bytes all differ and a swapped or
  // repeated one would show.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(0xF0 - 7 * i);
  HexDecoder d;
  // The highest address at which sixteen bytes still fit below 0x10000: the last one lies at
  // 0xFFFF.
  ASSERT_EQ(FeedLine(d, test::HexLine(0xFFF0, 0, bytes)), HEX_RECORD_OK);
  EXPECT_EQ(d.record().length, 16u);
  EXPECT_EQ(d.record().address, 0xFFF0u);
  // The record's buffer is longer than this record, so only its first sixteen bytes are compared.
  EXPECT_EQ(std::vector<uint8_t>(d.record().data.begin(), d.record().data.begin() + 16), bytes);
}

TEST(HexDecoder, RecordOf255BytesIsHeldWhole) {
  // 255 is the most that the two length digits can say.
  const auto bytes = test::PatternBytes(255);
  HexDecoder d;
  ASSERT_EQ(FeedLine(d, test::HexLine(0, 0, bytes)), HEX_RECORD_OK);
  EXPECT_EQ(d.record().length, 255u);
  // Compares the whole buffer, so its size has to be exactly 255.
  EXPECT_EQ(std::vector<uint8_t>(d.record().data.begin(), d.record().data.end()), bytes);
}

TEST(HexDecoder, BlankTextBetweenRecordsIsSkipped) {
  HexDecoder d;
  // The count 9 is needed because the text holds a NUL, which counts as blank too; without it the
  // string would end after six characters.
  for (int r : FeedAll(d, std::string("\r\n\n  \t\0\r\n", 9))) EXPECT_EQ(r, HEX_NEED_MORE);
  EXPECT_EQ(d.state(), HEX_WAIT_START);
  EXPECT_EQ(FeedLine(d, ":00000001FF\r\n"), HEX_RECORD_OK);
  for (int r : FeedAll(d, " \t\r\n")) EXPECT_EQ(r, HEX_NEED_MORE);
  EXPECT_EQ(FeedLine(d, ":00000001FF\r\n"), HEX_RECORD_OK);
}

// Outside a record only blank text may stand (and a byte-order mark at the
// very start): a record whose ':' was damaged or lost must not be passed
// over as if it were a comment.
TEST(HexDecoder, AnythingElseOutsideARecordIsABadCharacter) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string eof = ":00000001FF\r\n";
  const std::string data = ":0100000055AA\r\n";
  // badAt is worked out from the parts of the text: data is 15 characters long, so damage at the
  // start of the second line is at index 15, or 16 when a space, itself allowed, stands in front.
  struct Case {
    const char* name;
    std::string text;
    std::size_t badAt;  // index of the character that gives HEX_BAD_CHARACTER; npos: none
  };
  constexpr std::size_t kNone = std::string::npos;
  // Part of a byte-order mark is found out at the character that fails to continue it: after EF BB
  // that is the ':' at index 2. A second mark is refused at its first byte, index 3.
  const Case cases[] = {
      {"':' damaged to ';'", data + ";00000001FF\r\n", data.size()},
      {"':' deleted", data + "00000001FF\r\n", data.size()},
      {"':' replaced by a space", data + " 00000001FF\r\n", data.size() + 1},
      {"a comment line", "; built by hand\r\n" + eof, 0},
      {"a letter before the first record", "x" + eof, 0},
      {"DOS end-of-file mark", data + "\x1A" + eof, data.size()},
      {"form feed", data + "\f" + eof, data.size()},
      {"byte-order mark at the start", bom + eof, kNone},
      {"byte-order mark then blank lines", bom + "\r\n\r\n" + eof, kNone},
      {"byte-order mark after a record", data + bom + eof, data.size()},
      {"byte-order mark after a blank line", "\r\n" + bom + eof, 2},
      {"byte-order mark twice", bom + bom + eof, 3},
      {"part of a byte-order mark", "\xEF\xBB" + eof, 2},
      {"first byte of the mark alone", "\xEF" + eof, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexDecoder d;
    const std::vector<int> r = FeedAll(d, c.text);
    std::size_t bad = kNone;
    // Looks for the first bad character only, since what follows it is outside a record and may be
    // refused as well.
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (r[i] == HEX_BAD_CHARACTER) {
        bad = i;
        break;
      }
    }
    EXPECT_EQ(bad, c.badAt);
    // A text without a bad character must also end in a whole record, so that a mark is not merely
    // passed over at the cost of what follows.
    if (c.badAt == kNone) {
      EXPECT_EQ(r.back(), HEX_RECORD_OK);
    }
  }
}

// Every result names the line it is about, counted by line feeds: a record
// by the line of its ':', a bad character by the line it stands on.
TEST(HexDecoder, ResultsNameTheirLine) {
  const std::string data = ":0100000055AA\r\n";
  const std::string eof = ":00000001FF\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<uint32_t> lines;  // of each result, in order
  };
  const Case cases[] = {
      {"one record a line", data + data + eof, {1, 2, 3}},
      {"LF alone", ":0100000055AA\n:00000001FF\n", {1, 2}},
      {"blank lines and a byte-order mark", "\xEF\xBB\xBF\r\n\n \t\r\n" + data + "\n\n" + eof, {4, 7}},
      {"a carriage return alone is no line end", "\r\r" + eof, {1}},
      {"bad character on a line of its own", data + "\r\n  x", {1, 3}},
      {"line feed inside a record", data + ":0100\n" + eof, {1, 2, 3}},
      {"bad checksum", data + ":00000001FE\r\n", {1, 2}},
      {"bad line end", data + "\r\n:00000001FF \r\n", {1, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexDecoder d;
    std::vector<uint32_t> lines;
    for (const char ch : c.text) {
      // The line is read right after each result, before further characters can change it.
      if (d.DecodeHexChar(ch) != HEX_NEED_MORE) lines.push_back(d.resultLine());
    }
    EXPECT_EQ(lines, c.lines);
    // A new text starts at line 1 again.
    d.ResetHexDecoder();
    ASSERT_EQ(FeedLine(d, eof), HEX_RECORD_OK);
    EXPECT_EQ(d.resultLine(), 1u);
  }
}

// What a refused text was refused for, so that a user can be told.
TEST(HexDecoder, FaultsSayWhatWasWrong) {
  struct Case {
    const char* name;
    std::string text;
    int result;
    HexCharFault kind;
    unsigned char character;
  };
  // For a record cut short the fault is the carriage return, because a digit was due there. In the
  // two HEX_BAD_LINE_END rows the kind only fills the field and is not compared.
  const Case cases[] = {
      {"letter in the data", ":01000000Z0FF\r\n", HEX_BAD_CHARACTER, HexCharFault::kNotHexDigit, 'Z'},
      {"record cut short by its line end", ":0100\r\n", HEX_BAD_CHARACTER, HexCharFault::kNotHexDigit, '\r'},
      {"comment line", "; note\r\n", HEX_BAD_CHARACTER, HexCharFault::kOutsideRecord, ';'},
      {"part of a byte-order mark", "\xEF\xBB:00000001FF\r\n", HEX_BAD_CHARACTER,
       HexCharFault::kPartByteOrderMark, ':'},
      {"space after the checksum", ":00000001FF \r\n", HEX_BAD_LINE_END, HexCharFault::kNotHexDigit, ' '},
      {"CR then CR", ":00000001FF\r\r", HEX_BAD_LINE_END, HexCharFault::kNotHexDigit, '\r'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexDecoder d;
    int r = HEX_NEED_MORE;
    // Stops at the first result, so that fault() still describes it.
    for (std::size_t i = 0; i < c.text.size() && r == HEX_NEED_MORE; ++i) r = d.DecodeHexChar(c.text[i]);
    EXPECT_EQ(r, c.result);
    if (c.result == HEX_BAD_CHARACTER) {
      EXPECT_EQ(d.fault().kind, c.kind);
    }
    EXPECT_EQ(d.fault().character, c.character);
  }
  HexDecoder d;
  // The last argument shifts the checksum by one, so the line carries 0xEF where 0xEE is right.
  ASSERT_EQ(FeedLine(d, test::HexLine(8, 0, {9}, "\r\n", 1)), HEX_BAD_CHECKSUM);
  // 01 + 00 + 08 + 00 + 09 = 0x12, so the checksum must be 0xEE.
  EXPECT_EQ(d.fault().checksumGiven, 0xEF);
  EXPECT_EQ(d.fault().checksumNeeded, 0xEE);
}

TEST(HexDecoder, ResetAllowsTheByteOrderMarkAgain) {
  HexDecoder d;
  EXPECT_EQ(FeedLine(d, "\xEF\xBB\xBF:00000001FF\r\n"), HEX_RECORD_OK);
  // After a record the mark is refused at its first byte; only a reset makes this the start of a
  // text again.
  EXPECT_EQ(FeedLine(d, "\xEF"), HEX_BAD_CHARACTER);
  d.ResetHexDecoder();
  EXPECT_EQ(FeedLine(d, "\xEF\xBB\xBF:00000001FF\r\n"), HEX_RECORD_OK);
}

TEST(HexDecoder, NextColonAfterAnErrorStartsAFreshRecord) {
  HexDecoder d;
  // The record ends in error at the space, with no line end after it. The next ':' is accepted all
  // the same, without a reset.
  EXPECT_EQ(FeedLine(d, ":00000001FF "), HEX_BAD_LINE_END);
  EXPECT_EQ(FeedLine(d, ":020000040800F2\r\n"), HEX_RECORD_OK);
  EXPECT_EQ(d.record().type, 4);
}

TEST(HexDecoder, ResetInTheMiddleOfARecord) {
  HexDecoder d;
  // The length says 0x10, sixteen bytes, and only four follow, so the decoder is left waiting for
  // data.
  FeedAll(d, ":1000000001020304");
  EXPECT_EQ(d.state(), HEX_DATA);
  d.ResetHexDecoder();
  EXPECT_EQ(d.state(), HEX_WAIT_START);
  EXPECT_EQ(FeedLine(d, ":00000001FF\r\n"), HEX_RECORD_OK);
  EXPECT_EQ(d.record().type, 1);
  // A length of 0 shows that nothing of the sixteen announced before the reset is left over.
  EXPECT_EQ(d.record().length, 0u);
}

TEST(HexDecoder, EveryStateIsVisitedInOrder) {
  HexDecoder d;
  const std::string text = ":0100000055AA\r\n";
  // One entry for each of the 15 characters, naming what the decoder waits for after it: the ':'
  // leads to HEX_LENGTH_HI. HEX_DATA stands twice because one state serves both digits of a data
  // byte, after the type's last digit and after the byte's first.
  const HexState expected[] = {HEX_LENGTH_HI, HEX_LENGTH_LO, HEX_ADDRESS_3, HEX_ADDRESS_2,
                               HEX_ADDRESS_1, HEX_ADDRESS_0, HEX_TYPE_HI,   HEX_TYPE_LO,
                               HEX_DATA,      HEX_DATA,      HEX_CHECKSUM_HI, HEX_CHECKSUM_LO,
                               HEX_LINE_CR,   HEX_LINE_LF,   HEX_WAIT_START};
  for (std::size_t i = 0; i < text.size(); ++i) {
    (void)d.DecodeHexChar(text[i]);
    EXPECT_EQ(d.state(), expected[i]) << "after character " << i;
  }
}

}  // namespace
}  // namespace kyt
