// The list of released files' digests beside the firmware files, in the
// form sha256sum writes and checks.
#include "firmware/digest_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kyt {
namespace {

const std::string kA = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kB = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  return s;
}

TEST(DigestList, BothLineFormsAndTheirLineEnds) {
  std::vector<ListedDigest> list;
  std::string problem;
  ASSERT_TRUE(ParseDigestList(kA + "  kyt app.hex\n" + Upper(kB) + " *./b.hex\r\n" + kA + "  c.hex", &list,
                              &problem))
      << problem;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "kyt app.hex");  // the name is the rest of the line, spaces and all
  EXPECT_EQ(list[0].digest, kA);
  EXPECT_EQ(list[1].name, "b.hex");
  EXPECT_EQ(list[1].digest, kB);  // lowercase, as the loader's digest
  EXPECT_EQ(list[2].name, "c.hex");
  ASSERT_NE(FindListed(list, "b.hex"), nullptr);
  EXPECT_EQ(FindListed(list, "b.hex")->digest, kB);
  EXPECT_EQ(FindListed(list, "B.hex"), nullptr);
  EXPECT_EQ(FindListed(list, "kyt"), nullptr);

  // The same file listed twice with one digest is one entry; an empty list lists nothing.
  ASSERT_TRUE(ParseDigestList(kA + "  a.hex\n" + kA + " *a.hex\n", &list, &problem)) << problem;
  EXPECT_EQ(list.size(), 1u);
  ASSERT_TRUE(ParseDigestList("", &list, &problem));
  EXPECT_TRUE(list.empty());
}

TEST(DigestList, AnythingElseIsRefusedWithItsLine) {
  struct Case {
    std::string text;
    std::string problem;
  };
  const Case cases[] = {
      {kA + "  a.hex\n\n", "line 2: an empty line"},
      {kA + "  a.hex\n" + kB + "  b.hex\n# released\n", "line 3: no digest at the start of the line"},
      {kA.substr(1) + "  a.hex\n", "line 1: the digest has 63 hex digits (it takes 64)"},
      {kA + "0  a.hex\n", "line 1: the digest has 65 hex digits (it takes 64)"},
      {kA + " a.hex\n", "line 1: the digest must be followed by two spaces, or a space and '*', then the "
                        "file's name"},
      {kA + "\ta.hex\n", "line 1: the digest must be followed by two spaces, or a space and '*', then the "
                         "file's name"},
      {kA + "  \n", "line 1: no file name after the digest"},
      {kA + " *", "line 1: no file name after the digest"},
      {"\\" + kA + "  a\\nb.hex\n", "line 1: an escaped name (a name with a backslash or a line feed) is not "
                                    "supported"},
      {kA + "  a" + std::string(1, '\0') + ".hex\n", "line 1: a NUL byte in the file name"},
      {"SHA256 (a.hex) = " + kA + "\n", "line 1: no digest at the start of the line"},
      {kA + "  a.hex\n" + kB + "  ./a.hex\n", "line 2: a.hex is listed before with another digest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<ListedDigest> list;
    std::string problem;
    EXPECT_FALSE(ParseDigestList(c.text, &list, &problem));
    EXPECT_EQ(problem, c.problem);
  }
}

TEST(DigestList, Sha256HexTakesSixtyFourDigitsOfEitherCase) {
  std::string digest;
  EXPECT_TRUE(ParseSha256Hex(Upper(kA), &digest));
  EXPECT_EQ(digest, kA);
  for (const std::string bad : {kA.substr(2), kA + "0", kA.substr(0, 63) + "g", std::string(), " " + kA.substr(1)}) {
    SCOPED_TRACE(bad);
    digest = "unchanged";
    EXPECT_FALSE(ParseSha256Hex(bad, &digest));
    EXPECT_EQ(digest, "unchanged");
  }
}

}  // namespace
}  // namespace kyt
