/*
 * Checks the string helpers, the sorted name and value list, the functions that move or read a
 * TXmlParser at its current part, and AppendLine. The in-place string functions are compared with
 * the simpler helpers they must agree with. Most Cursor tests use MoveTo to open a text and stop
 * at a chosen part, call one function, and then look at the part fields or call NextPart to see
 * where scanning goes on.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "MarkupTestUtil.h"
#include "markup/UCursor.h"
#include "markup/UStrings.h"

namespace {

// Only space, tab, CR and LF are trimmed. The bytes 0xA0, 0x01 and 0x0B stay, even at the ends.
TEST(Strings, TrimSpaces) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {" \t\r\n", ""}, {"\n a b \t", "a b"}, {"\xA0x ", "\xA0x"}, {"\x01x\x0B", "\x01x\x0B"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimSpaces(in), out) << in;
}

// With true a run of whitespace becomes one space; with false each character becomes a space, so
// the four between "a" and "b" stay four. Neither trims the ends.
TEST(Strings, PackSpaces) {
  EXPECT_EQ(PackSpaces(" a \t\n b ", true), " a b ");
  EXPECT_EQ(PackSpaces(" a \t\n b ", false), " a    b ");
  EXPECT_EQ(PackSpaces("", true), "");
  EXPECT_EQ(PackSpaces("\xA0\xA0", true), "\xA0\xA0");
}

TEST(Strings, TrimAndPackAgreeWithHelpers) {
  const std::string cases[] = {
      "", " ", "a", "  a  b\t\tc \n", "word  \t", "\r\nx", "a b c d e f g h i j k l", "ab  "};
  for (const auto& text : cases) {
    const std::string expected = PackSpaces(TrimSpaces(text), true);
    std::string inPlace = text;
    TrimAndPackInPlace(inPlace);
    EXPECT_EQ(inPlace, expected) << text;
    // Starts non-empty, to show that the old content is replaced and not appended to.
    std::string assigned = "previous";
    AssignTrimmedPacked(assigned, text);
    EXPECT_EQ(assigned, expected) << text;
  }
}

TEST(Strings, TrimControlsAndPackAgreesWithPackingFirst) {
  const std::string cases[] = {"",
                               "\x01",
                               " \x01 \x1F",
                               "\x01 a  b\t\x02",
                               "a \x01  b",
                               "\x02\x03word\x04",
                               "\r\n  eight by tes\t\tand\x05more  words  here\x7F \x01\n",
                               "\xA0 \xA0\t\t\xA0"};
  for (const auto& text : cases) {
    // The order matters in this reference result: packing comes first, and controls are trimmed
    // from the packed text.
    const std::string expected(TrimControls(PackSpaces(text, true)));
    std::string inPlace = text;
    TrimControlsAndPackInPlace(inPlace);
    EXPECT_EQ(inPlace, expected) << text;
  }
}

// Packing passes over runs of bytes that need no change several at a time: each change, and each byte
// that resembles one, at every place of texts of words longer than such a run, packs as the helpers do.
TEST(Strings, PackingInPlaceAgreesWithHelpersAtEveryPlace) {
  const std::string marks[] = {"  ", "\t", "\n",    "\r",    " \t",      "\x01",
                               " !", "! ", "\xA0 ", " \xA0", "\x7F\x80", "\x1F "};
  const std::string words = "ab cd efgh i jklmnop qr stu vw xyz ab cd ef";
  for (const std::string& mark : marks) {
    // The upper bound is inclusive, so the mark is also put after the last byte. The 43 bytes of
    // words give 44 places.
    for (std::size_t at = 0; at <= words.size(); ++at) {
      const std::string text = words.substr(0, at) + mark + words.substr(at);
      // The leading space shifts every byte by one place, and the halved text ends in
      // mid-sentence: a two-byte mark makes 45 bytes, cut to 22. So marks also meet the end of the
      // text when they stand near the middle.
      for (const std::string& piece : {text, " " + text + "\t", text.substr(0, text.size() / 2)}) {
        std::string packed = piece;
        TrimAndPackInPlace(packed);
        EXPECT_EQ(packed, PackSpaces(TrimSpaces(piece), true)) << piece;
        std::string controls = piece;
        TrimControlsAndPackInPlace(controls);
        EXPECT_EQ(controls, TrimControls(PackSpaces(piece, true))) << piece;
      }
    }
  }
}

// Each value is the count before insertion, so it records the order of adding: m=0, a=1, z=2, m=3.
// The sorted list is then a, m=3, m=0, z.
TEST(NvpList, AddNodeOrdersAndPutsEqualNamesFirst) {
  TNvpList list;
  for (const char* name : {"m", "a", "z", "m"})
    list.AddNode(std::make_unique<TNvpNode>(name, std::to_string(list.Count())));
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Node(0)->NodeName, "a");
  EXPECT_EQ(list.Node(1)->NodeValue, "3");  // the later "m" goes before the earlier one
  EXPECT_EQ(list.Node(2)->NodeValue, "0");
  EXPECT_EQ(list.Node(3)->NodeName, "z");
}

TEST(NvpList, FindNodeBisection) {
  TNvpList empty;
  EXPECT_EQ(empty.FindNode("a"), nullptr);
  TNvpList list;
  const std::string names[] = {"b", "d", "f", "h", "j", "l", "n"};
  for (const auto& n : names) list.AddNode(std::make_unique<TNvpNode>(n, n));
  for (const auto& n : names) {
    ASSERT_NE(list.FindNode(n), nullptr) << n;
    EXPECT_EQ(list.FindNode(n)->NodeValue, n);
  }
  // The absent names fall before the first entry, between entries and after the last; "bb" also
  // has the present name "b" as its prefix.
  for (const char* missing : {"a", "c", "m", "o", "", "bb"})
    EXPECT_EQ(list.FindNode(missing), nullptr) << missing;
  // Byte order: the Cyrillic bytes sort after the Latin ones.
  list.AddNode(std::make_unique<TNvpNode>(W("я"), "ya"));
  // Names must compare as unsigned bytes. Where char is signed, a signed comparison would put this
  // one first and break the bisection.
  EXPECT_EQ(list.Node(list.Count() - 1)->NodeValue, "ya");
  EXPECT_EQ(list.FindNode(W("я"))->NodeValue, "ya");
}

// The scanner positioned on the first part whose description is `at`.
void MoveTo(TXmlParser& s, const std::string& text, const std::string& at, int skip = 0) {
  s.OpenText(text);
  s.BeginScan();
  // skip counts down only on a matching part, since && tests the description first. With skip = 1
  // the first match is passed and the second one stops the scan.
  while (s.NextPart())
    if (Describe(s).rfind(at, 0) == 0 && skip-- == 0) return;
  // FAIL returns from this function only; the calling test records the failure and goes on.
  FAIL() << "no part " << at;
}

TEST(Cursor, SkipElementPassesNestedElements) {
  TXmlParser s;
  MoveTo(s, "<li>a<li>b</li>c</li>d", "Start Tag|li|");
  // An end tag still carries the text read before it. Content "c" therefore shows that the outer
  // </li> was reached, as the inner one would carry "b".
  SkipElement(s);
  EXPECT_EQ(s.PartKind, pkEndTag);
  EXPECT_EQ(s.PartContent, "c");
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, "d");
}

TEST(Cursor, SkipElementOnEmptyTagStays) {
  TXmlParser s;
  MoveTo(s, "<x/><y/>", "Empty Tag|x|");
  const char* end = s.PartEnd;
  // An empty tag is already a whole element, so the scanner must not move; going on would swallow
  // <y/>.
  SkipElement(s);
  EXPECT_EQ(s.PartEnd, end);
  EXPECT_EQ(s.PartName, "x");
}

TEST(Cursor, SkipToPassesEmptyTagOfSameName) {
  TXmlParser s;
  MoveTo(s, "<x><x/></x>tail", "Start Tag|x|");
  // The inner <x/> opens no level. If it were counted, the only </x> would close it and the scan
  // would run on past "tail".
  SkipTo("x", s);
  EXPECT_EQ(Describe(s), "End Tag|x|");
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, "tail");
}

TEST(Cursor, SkipToFromInsideAndToEnd) {
  TXmlParser s;
  MoveTo(s, "<c><li><c>in</c>x</li>after</c>z", "Start Tag|li|");
  // The scan starts inside the outer c. The nested <c>in</c> is passed as a pair, and the stop is
  // at the </c> that closes the outer element.
  SkipTo("c", s);
  EXPECT_EQ(s.PartKind, pkEndTag);
  EXPECT_EQ(s.PartContent, "after");
  MoveTo(s, "<a><b>never closed", "Start Tag|a|");
  // No end tag matches, so the skip uses up the input and NextPart then has nothing to give.
  SkipElement(s);
  EXPECT_FALSE(s.NextPart());
}

// Runs of whitespace become one space, but a space at either end is kept, so "Hello " can still be
// joined to what follows <star/>. At an end tag the result is the text before that tag.
TEST(Cursor, ContentText) {
  struct {
    std::string Text;
    std::string At;
    std::string Expected;
  } cases[] = {{"<a>  hi  </a>", "Text", " hi "},
               {"<a>hi</a>", "Text", "hi"},
               {"Hello <star/>, friend", "Text", "Hello "},
               {"<a>\nx</a>", "Text", " x"},
               {"<a>x</a>", "End Tag", "x"},
               {"<![CDATA[ c ]]>", "CDATA", " c "}};
  for (const auto& c : cases) {
    TXmlParser s;
    MoveTo(s, c.Text, c.At);
    EXPECT_EQ(ContentText(s), c.Expected) << c.Text;
  }
  TXmlParser s;
  MoveTo(s, "Hello <star/>, friend", "Text", 1);
  EXPECT_EQ(ContentText(s), ", friend");
}

// Reads in binary mode, so that the CRLF line ends are compared byte for byte.
std::string FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(Cursor, AppendLineCreatesAndAppends) {
  TTempDir dir;
  const std::string path = (dir.Path / "gossip.log").string();
  AppendLine(path, "first");
  EXPECT_EQ(FileBytes(path), "first\r\n");
  AppendLine(path, W("второй"));
  EXPECT_EQ(FileBytes(path), "first\r\n" + W("второй") + "\r\n");
}

TEST(Cursor, AppendLineCyrillicPath) {
  TTempDir dir;
  // AppendLine takes its path in CP1251, while the file must appear under the UTF-8 name that the
  // next line opens.
  AppendLine(Utf8ToCp1251((dir.Path / "журнал.log").string()), "x");
  EXPECT_EQ(FileBytes(dir.Path / "журнал.log"), "x\r\n");
}

TEST(Cursor, AppendLineThrowsOnFailure) {
  TTempDir dir;
  // AppendLine creates a missing file but not a missing folder. The second call fails because a
  // directory cannot be opened for writing.
  EXPECT_THROW(AppendLine((dir.Path / "missing" / "gossip.log").string(), "x"), std::system_error);
  EXPECT_THROW(AppendLine(dir.Path.string(), "x"), std::system_error);
}

}  // namespace
