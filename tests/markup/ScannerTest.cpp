/*
 * Runs TXmlParser over short markup strings and small files and compares the reported parts with
 * expected ones. The usual order is OpenText or OpenFile to load, BeginScan to go to the start,
 * then NextPart, which on true leaves the part's kind, name, content, attributes and bounds in the
 * parser's fields. Some of that state outlives a part, a walk or even a loaded text, so many
 * expectations depend on what was read before. Tables drive the parameterized tests, and the
 * single tests check positions, restarts, the end of the walk and files.
 */
#include <gtest/gtest.h>

#include "MarkupTestUtil.h"
#include "markup/UStrings.h"

namespace {

using Strings = std::vector<std::string>;

struct TPartsCase {
  const char* Name;
  std::string Text;
  bool Pack;
  // One string per part, in order, written kind|name|content. A text part shows an empty name here
  // although PartName still holds the name of the tag before it.
  Strings Expected;
};

class PartsTest : public ::testing::TestWithParam<TPartsCase> {};

TEST_P(PartsTest, KindsNamesAndContent) {
  EXPECT_EQ(Parts(GetParam().Text, GetParam().Pack), GetParam().Expected);
}

// Content is a running value that stays until something replaces it. In "<a>x</a><b></b>" both
// tags of b still report x. In "<a>x</a><b> </b>" the blank text is dropped as a part but still
// empties the content, so the end tag of b shows none. Name becomes the test's name, so it must be
// unique in the table and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Scanner, PartsTest,
    ::testing::Values(
        TPartsCase{"ContentKeptAtEndTag", "<a>x</a>", true, {"Start Tag|a|", "Text||x", "End Tag|a|x"}},
        TPartsCase{"CommentKeepsContent",
                   "<a>x<!-- c --></a>",
                   true,
                   {"Start Tag|a|", "Text||x", "Comment||x", "End Tag|a|x"}},
        TPartsCase{"ContentCarriesToNextElement",
                   "<a>x</a><b></b>",
                   true,
                   {"Start Tag|a|", "Text||x", "End Tag|a|x", "Start Tag|b|x", "End Tag|b|x"}},
        TPartsCase{"PackedAwayTextEmptiesContent",
                   "<a>x</a><b> </b>",
                   true,
                   {"Start Tag|a|", "Text||x", "End Tag|a|x", "Start Tag|b|x", "End Tag|b|"}},
        TPartsCase{"WhitespaceOnlyDropped", "<a>  </a>", true, {"Start Tag|a|", "End Tag|a|"}},
        TPartsCase{
            "WhitespaceOnlyKeptUnpacked", "<a>  </a>", false, {"Start Tag|a|", "Text||  ", "End Tag|a|  "}},
        TPartsCase{
            "Packing", "\n  Hello \t  world \n<a/>", true, {"Text||Hello world", "Empty Tag|a|Hello world"}},
        TPartsCase{"EmptyTags",
                   "<get name=\"x\"/><br/><br /><a b/>",
                   true,
                   {"Empty Tag|get|", "Empty Tag|br|", "Empty Tag|br|", "Start Tag|a|"}},
        TPartsCase{"CData", "<![CDATA[ <b> ]]>", true, {"CDATA|| <b> "}},
        TPartsCase{"EmptyCData", "<![CDATA[]]>", true, {"CDATA||"}},
        TPartsCase{"Instruction", "<?pi a=\"1\" rest?>", true, {"PI|pi| a=\"1\" rest"}},
        TPartsCase{"PrologEmptiesFields",
                   "<a>x</a><?xml version=\"1.0\"?>",
                   true,
                   {"Start Tag|a|", "Text||x", "End Tag|a|x", "XML Prolog||"}},
        TPartsCase{"DoctypeEmptiesFields",
                   "<a>x</a><!DOCTYPE a>",
                   true,
                   {"Start Tag|a|", "Text||x", "End Tag|a|x", "DTD Declaration||"}},
        TPartsCase{"LessThanStartsTag", "a < b", true, {"Text||a", "Start Tag| b|a"}},
        TPartsCase{"LoneLessThanAtEnd", "x<", true, {"Text||x", "Start Tag||x"}},
        TPartsCase{"LoneInstructionAtEnd", "<?", true, {"PI||"}},
        TPartsCase{"ByteOrderMarkIsText",
                   "\xEF\xBB\xBF<a/>",
                   true,
                   {"Text||\xEF\xBB\xBF", "Empty Tag|a|\xEF\xBB\xBF"}},
        TPartsCase{"UnterminatedComment", "<!-- x <a/>", true, {"Comment||"}},
        TPartsCase{"EmptyText", "", true, {}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TTextCase {
  // Not just a label: a case that gains or loses "Raw" in its name is read with the other packing
  // mode.
  const char* Name;
  std::string Text;
  std::string Content;
};

class TextTest : public ::testing::TestWithParam<TTextCase> {};

// The content of the first text part (unpacked when the case name says so).
TEST_P(TextTest, References) {
  TXmlParser s;
  s.OpenText(GetParam().Text);
  // Has to follow OpenText, which sets PackWhitespace back to true; set earlier, the Raw case
  // would be read packed.
  s.PackWhitespace = std::string_view(GetParam().Name).find("Raw") == std::string_view::npos;
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkText);
  EXPECT_EQ(s.PartContent, GetParam().Content);
}

// Numbers up to 255 give the byte itself, so &#233; becomes 0xE9. Larger ones are converted to
// Windows-1251: &#1040; becomes 0xC0, and one without a counterpart becomes "?". Malformed
// references stay as plain text. A well-formed but undeclared name loses its & and ; here,
// "&nbsp;" giving "nbsp", while an attribute value keeps it as written.
INSTANTIATE_TEST_SUITE_P(
    Scanner, TextTest,
    ::testing::Values(
        TTextCase{"Predefined", "&lt;b&gt; &amp;&apos;&quot;", "<b> &'\""},
        TTextCase{"Decimal", "&#65;", "A"}, TTextCase{"Hex", "&#x41;&#X42;", "AB"},
        TTextCase{"AboveByteRangeInWindows1251", "&#1040;&#x451;&#8212;", "\xC0\xB8\x97"},
        TTextCase{"AboveByteRangeWithoutWindows1251Form", "&#20013;&#99999999999;", "??"},
        TTextCase{"UpToByteRangeIsTheByte", "&#233;&#xFF;", "\xE9\xFF"},
        TTextCase{"MalformedNumberIsPlainText", "a&#zz;b&#xg;c&#;d&#x;", "a&#zz;b&#xg;c&#;d&#x;"},
        TTextCase{"Undeclared", "&nbsp;", "nbsp"}, TTextCase{"NoSemicolonIsPlainText", "AT&T", "AT&T"},
        TTextCase{"NameNotFollowedBySemicolon", "Tom & Jerry; &x y;", "Tom & Jerry; &x y;"},
        TTextCase{"RawSemicolonFarAway", "a & b; c", "a & b; c"},
        TTextCase{"SemicolonPastTag", "x &a<b>; y", "x &a"}, TTextCase{"Packed", "a  &\n b; c", "a & b; c"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TAttrCase {
  const char* Name;
  std::string Tag;
  std::string Attr;
  // Empty both for an attribute that is absent and for one whose value is unquoted, as in <a b=c>.
  std::string Value;
};

class AttrTest : public ::testing::TestWithParam<TAttrCase> {};

TEST_P(AttrTest, Value) {
  TXmlParser s;
  s.OpenText(GetParam().Tag);
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(AttrValue(s.Attributes, GetParam().Attr), GetParam().Value);
}

// White space in a value is replaced one for one, not packed: the tab and the line feed in
// "x\t\ny" give two spaces. A line feed written as &#10; becomes a space as well.
INSTANTIATE_TEST_SUITE_P(
    Scanner, AttrTest,
    ::testing::Values(TAttrCase{"Quoted", "<a v='1' w=\"2\">", "w", "2"},
                      TAttrCase{"Unquoted", "<a b=c>", "b", ""},
                      TAttrCase{"CaseSensitive", "<a B=\"1\">", "b", ""},
                      TAttrCase{"GreaterInsideQuotes", "<a v=\"x>y\">", "v", "x>y"},
                      TAttrCase{"Entity", "<a v='1 &amp; 2'>", "v", "1 & 2"},
                      TAttrCase{"CharRefLineFeed", "<a v=\"x&#10;y\">", "v", "x y"},
                      TAttrCase{"TabsBecomeSpaces", "<a v=\"x\t\ny\">", "v", "x  y"},
                      TAttrCase{"MalformedNumberIsPlainText", "<a v=\"x&#xq;y&#1a;\">", "v", "x&#xq;y&#1a;"},
                      TAttrCase{"AmpersandWithoutReference", "<a v=\"Tom & Jerry; &lt;\">", "v",
                                "Tom & Jerry; <"},
                      TAttrCase{"AboveByteRange", "<a v=\"&#1040;&#20013;\">", "v", "\xC0?"},
                      TAttrCase{"UndeclaredLeftAsWritten", "<a v=\"&nbsp;\">", "v", "&nbsp;"},
                      TAttrCase{"SpacesAroundEquals", "<a v = \"1\">", "v", "1"},
                      // Of two same-named attributes the one written first is read.
                      TAttrCase{"DuplicateFirstWins", "<a v=\"1\" v=\"2\" v=\"3\">", "v", "1"}),
    [](const auto& info) { return std::string(info.param.Name); });

// Attributes are ordered by name, not as written: z, a, m is read back as a, m, z, so index 1 is
// m.
TEST(Scanner, AttributesSortedWithKinds) {
  TXmlParser s;
  s.OpenText("<t z=\"1\" a=\"2\" m=\"3\"/>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_EQ(s.AttrCount(), 3);
  EXPECT_EQ(s.Attributes.Node(0)->NodeName, "a");
  EXPECT_EQ(s.Attributes.Node(2)->NodeName, "z");
  EXPECT_EQ(s.Attributes.Attr(1)->ValueKind, vkNormal);
  EXPECT_EQ(s.Attributes.Attr(1)->DeclType, dtUnknown);
}

TEST(Scanner, PositionsOfTextAndTags) {
  const std::string text = "<a x=\"1\">\n  Hello \t  world \n</a>";
  TXmlParser s;
  s.OpenText(text);
  s.BeginScan();
  const char* base = s.Buffer();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartStart - base, 0);
  // PartEnd is the last character of the part, not one past it: the tag's nine characters are 0 to
  // 8.
  EXPECT_EQ(s.PartEnd - base, 8);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, "Hello world");
  EXPECT_EQ(s.PartName, "a");  // a text part leaves the name of the tag before it
  EXPECT_EQ(AttrValue(s.Attributes, "x"), "1");
  // The bounds lie in the raw buffer and keep the white space that packing removed from
  // PartContent: here they run from one line feed to the other.
  EXPECT_EQ(s.PartStart - base, 9);
  EXPECT_EQ(s.PartEnd - base, static_cast<long>(text.find("</a>")) - 1);
  EXPECT_EQ(*s.PartEnd, '\n');
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(std::string(s.PartStart, s.PartEnd + 1), "</a>");
}

// After the end, kind and name still describe the last part, so a loop must test what NextPart
// returns. The bounds become an empty span at the terminating zero.
TEST(Scanner, EndIsSticky) {
  TXmlParser s;
  s.OpenText("<a>x</a>");
  s.BeginScan();
  while (s.NextPart()) {
  }
  EXPECT_FALSE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkEndTag);
  EXPECT_EQ(s.PartName, "a");
  EXPECT_EQ(*s.PartStart, '\0');
  EXPECT_EQ(s.PartEnd + 1, s.PartStart);
}

TEST(Scanner, NothingLoadedOrClosedReadsAsEnd) {
  TXmlParser s;
  s.BeginScan();
  EXPECT_FALSE(s.NextPart());
  s.OpenText("<a/>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  s.CloseScan();
  EXPECT_FALSE(s.NextPart());
  EXPECT_EQ(s.BufferSize(), 0);
  EXPECT_TRUE(s.DocumentName.empty());
}

// PartEnd is also where the next call resumes, so writing back a saved value repeats the parts
// after it. The four calls read a, </li>, <li> and b; then the text a comes again. The saved
// pointer is only good while the same text stays loaded.
TEST(Scanner, RewoundPartEndRepeatsParts) {
  TXmlParser s;
  s.OpenText("<r><li>a</li><li>b</li></r>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  ASSERT_EQ(Describe(s), "Start Tag|li|");
  const char* saved = s.PartEnd;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(s.NextPart());
  s.PartEnd = saved;
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(Describe(s), "Text||a");
}

// BeginScan starts over without another load and clears the fields, so PartStart is null until the
// next NextPart, and neither "changed" nor "x" shows up in the second walk.
TEST(Scanner, RestartedWalkAndWrittenName) {
  TXmlParser s;
  s.OpenText("<a>x</a>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  s.PartName = "changed";
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, "x");
  s.BeginScan();
  EXPECT_EQ(s.PartKind, pkNone);
  EXPECT_TRUE(s.PartContent.empty());
  EXPECT_EQ(s.PartStart, nullptr);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(Describe(s), "Start Tag|a|");
}

TEST(Scanner, PackWhitespaceResetByLoading) {
  TXmlParser s;
  s.PackWhitespace = false;
  s.OpenText("<a> </a>");
  EXPECT_TRUE(s.PackWhitespace);
}

TEST(Scanner, InstructionPseudoAttributes) {
  TXmlParser s;
  s.OpenText("<?style href=\"s.css\" type='t'?>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkInstruction);
  EXPECT_EQ(s.PartName, "style");
  EXPECT_EQ(AttrValue(s.Attributes, "href"), "s.css");
  EXPECT_EQ(AttrValue(s.Attributes, "type"), "t");
}

TEST(Scanner, PrologFields) {
  TXmlParser s;
  s.OpenText("<?xml version=\"1.0\" encoding=\"windows-1251\" standalone=\"yes\"?><a/>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkProlog);
  EXPECT_EQ(s.DeclaredVersion, "1.0");
  EXPECT_EQ(s.DeclaredEncoding, "windows-1251");
  EXPECT_TRUE(s.DeclaredStandalone);
  EXPECT_EQ(s.ActiveEncoding, "windows-1251");
  EXPECT_EQ(AttrValue(s.Attributes, "version"), "1.0");
  EXPECT_EQ(*s.PartEnd, '>');
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(Describe(s), "Empty Tag|a|");
}

// <?xml-stylesheet is read as a prolog. It names no encoding, so UTF-8 replaces the value set
// before loading.
TEST(Scanner, StylesheetInstructionIsPrologAndSetsUtf8) {
  TXmlParser s;
  s.ActiveEncoding = "windows-1251";
  s.OpenText("<?xml-stylesheet href=\"s\"?>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkProlog);
  EXPECT_EQ(s.ActiveEncoding, "UTF-8");
}

struct TDecodeCase {
  const char* Name;
  std::string Prolog;
  std::string Body;  // raw bytes of the text part
  std::string Content;
};

class DecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

// The same bytes go into an attribute value, a text and a CDATA section, which must all decode
// alike. Body therefore must not hold a quote, <, & or white space that packing would change.
TEST_P(DecodeTest, TextAttributesAndCData) {
  const auto& c = GetParam();
  TXmlParser s;
  s.OpenText(c.Prolog + "<a v=\"" + c.Body + "\">" + c.Body + "<![CDATA[" + c.Body + "]]></a>");
  s.BeginScan();
  if (!c.Prolog.empty()) {
    ASSERT_TRUE(s.NextPart());
  }
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(AttrValue(s.Attributes, "v"), c.Content);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, c.Content);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkCData);
  EXPECT_EQ(s.PartContent, c.Content);
}

// The lead byte decides how many bytes are taken: 0xF0 and the three after it give one "?". In
// "\xD0zq" the z (0x7A) serves as the second byte: (0x10 << 6) + 0x3A = 0x43A, which is к, and q
// follows unchanged.
INSTANTIATE_TEST_SUITE_P(
    Scanner, DecodeTest,
    ::testing::Values(
        // UTF-8 keeps its Russian letters: they are decoded into Windows-1251.
        TDecodeCase{"Utf8Cyrillic", "<?xml version=\"1.0\"?>", "Привет, мир Ёё", W("Привет, мир Ёё")},
        TDecodeCase{"Utf8NamedInLowerCase", "<?xml version=\"1.0\" encoding=\"utf-8\"?>", "Да", W("Да")},
        TDecodeCase{"Utf8NamedInMixedCase", "<?xml encoding=\"Utf-8\"?>", "Да", W("Да")},
        TDecodeCase{"Windows1251Unchanged", "<?xml encoding=\"windows-1251\"?>", W("Да"), W("Да")},
        TDecodeCase{"NoPrologNoDecoding", "", "Да", "Да"},
        // A character Windows-1251 lacks becomes "?", never the letter 0xBF.
        TDecodeCase{"Utf8Unmappable", "<?xml version=\"1.0\"?>",
                    "a\xE2\x82\xAC"
                    "b\xE4\xB8\xAD",
                    "a\x88"
                    "b?"},
        TDecodeCase{"Utf8Latin1", "<?xml version=\"1.0\"?>", "caf\xC3\xA9", "caf?"},
        TDecodeCase{"FourByteLeadSkipsThree", "<?xml version=\"1.0\"?>", "a\xF0\x9F\x98\x80z", "a?z"},
        TDecodeCase{"StrayContinuation", "<?xml version=\"1.0\"?>", "a\x80z", "a?z"},
        TDecodeCase{"LeadAtEnd", "<?xml version=\"1.0\"?>", "za\xD0", "za?"},
        TDecodeCase{"ContinuationNotChecked", "<?xml version=\"1.0\"?>", "\xD0zq", W("к") + "q"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The first prolog names no encoding and so selects UTF-8, and loading the second file does not
// reset that. A fresh parser would leave its bytes undecoded, as in NoPrologNoDecoding.
TEST(Scanner, EncodingCarriesOverToNextText) {
  TTempDir dir;
  const std::string first = dir.Write("first.xml", "<?xml version=\"1.0\"?><a/>");
  const std::string second = dir.Write("second.xml", "<a>Да</a>");
  TXmlParser s;
  ASSERT_TRUE(s.OpenFile(first));
  EXPECT_EQ(s.DocumentName, first);
  s.BeginScan();
  while (s.NextPart()) {
  }
  ASSERT_TRUE(s.OpenFile(second));
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, W("Да"));
}

TEST(Scanner, OpenFileMissingOrDirectory) {
  TTempDir dir;
  TXmlParser s;
  EXPECT_FALSE(s.OpenFile((dir.Path / "missing.xml").string()));
  EXPECT_FALSE(s.OpenFile(dir.Path.string()));
  s.BeginScan();
  EXPECT_FALSE(s.NextPart());
}

// The file is created under a UTF-8 name with a slash but opened by a Windows-1251 path with a
// backslash, so OpenFile has to accept both differences.
TEST(Scanner, OpenFileCyrillicNameAndBackslashes) {
  TTempDir dir;
  dir.Write("папка/файл.xml", "<a>x</a>");
  std::string path = Utf8ToCp1251((dir.Path / "папка").string()) + "\\" + W("файл.xml");
  TXmlParser s;
  ASSERT_TRUE(s.OpenFile(path));
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartName, "a");
}

// A loaded text ends at its first zero byte: the walk ends there, on the buffer's terminating zero.
TEST(Scanner, ZeroByteEndsText) {
  TXmlParser s;
  // The length is passed because a plain literal would be cut at the zero while the string is
  // built. Of the nine bytes, BufferSize counts five: "<a>x" and a terminating zero.
  s.OpenText(std::string("<a>x\0<b/>", 9));
  EXPECT_EQ(s.BufferSize(), 5);
  s.BeginScan();
  int parts = 0;
  while (s.NextPart()) ++parts;
  EXPECT_EQ(parts, 2);
  EXPECT_EQ(s.PartStart, s.Buffer() + 4);
  EXPECT_EQ(*s.PartStart, '\0');
  EXPECT_EQ(s.PartEnd, s.Buffer() + 3);
}

}  // namespace
