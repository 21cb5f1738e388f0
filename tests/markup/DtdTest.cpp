/*
 * Tests how TXmlParser reads a document type declaration and what that does to the parts after it.
 * The NextPart call that meets the declaration fills the entity, element and notation records;
 * later calls use them to expand references in text and attribute values and to add default
 * attributes to tags. The tests look at the resulting parts, at the records themselves, at the
 * limits on size and depth of expansion, and at external entities read from the document's folder.
 * The order of calls is OpenText or OpenFile, then BeginScan, then NextPart.
 */
#include <gtest/gtest.h>

#include "MarkupTestUtil.h"
#include "markup/UDtd.h"

namespace {

using Strings = std::vector<std::string>;

struct TDtdCase {
  const char* Name;
  std::string Text;
  Strings Expected;  // the parts after the document type declaration
};

class DtdPartsTest : public ::testing::TestWithParam<TDtdCase> {};

TEST_P(DtdPartsTest, PartsAfterDeclaration) {
  Strings parts = Parts(GetParam().Text);
  ASSERT_FALSE(parts.empty());
  EXPECT_EQ(parts.front(), "DTD Declaration||");
  parts.erase(parts.begin());
  EXPECT_EQ(parts, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Dtd, DtdPartsTest,
    ::testing::Values(
        TDtdCase{"InternalEntity",
                 "<!DOCTYPE aiml [<!ENTITY me \"Bob\">]><a>I am &me;</a>",
                 {"Start Tag|a|", "Text||I am Bob", "End Tag|a|I am Bob"}},
        TDtdCase{"EntityWithMarkup",
                 "<!DOCTYPE a [<!ENTITY b \"<b>x</b>\">]>1&b;2",
                 {"Text||1", "Start Tag|b|1", "Text||x", "End Tag|b|x", "Text||2"}},
        // Reading goes on after every replacement text that ends where it was entered.
        TDtdCase{"NestedMarkupEntities",
                 "<!DOCTYPE a [<!ENTITY b \"<b/>\"><!ENTITY c \"&b;\">]>1&c;2",
                 {"Text||1", "Empty Tag|b|1", "Text||2"}},
        TDtdCase{"PlainAmpersandsInValues",
                 "<!DOCTYPE a [<!ENTITY e \"Tom & Jerry; 50% off &#1040;\">]>&e; & &e",
                 {"Text||Tom & Jerry; 50% off \xC0 & &e"}},
        TDtdCase{"LaterDeclarationWins", "<!DOCTYPE a [<!ENTITY e \"1\"><!ENTITY e \"2\">]>&e;", {"Text||2"}},
        TDtdCase{"ParameterEntityDeclares",
                 "<!DOCTYPE a [<!ENTITY % p \"<!ENTITY q 'Q'>\"> %p; ]>&q;",
                 {"Text||Q"}},
        TDtdCase{"ParameterEntityInValue",
                 "<!DOCTYPE a [<!ENTITY % p \"in\"><!ENTITY g \"x%p;y\">]>&g;",
                 {"Text||xiny"}},
        TDtdCase{"CharRefInValue", "<!DOCTYPE a [<!ENTITY g \"&#65;&#x42;\">]>&g;", {"Text||AB"}},
        TDtdCase{"ReferencesInsideEntity", "<!DOCTYPE a [<!ENTITY g \"&amp;&lt;\">]>[&g;]", {"Text||[&<]"}},
        TDtdCase{"UndeclaredParameterEntity", "<!DOCTYPE a [%nope; <!ENTITY g \"1\">]>&g;", {"Text||1"}},
        TDtdCase{"CommentAndInstructionInSubset",
                 "<!DOCTYPE a [<!-- <!ENTITY g 'no'> --><?pi x?><!ENTITY g \"1\">]>&g;",
                 {"Text||1"}},
        TDtdCase{"UnterminatedDeclaration", "<!DOCTYPE a [<!ENTITY g \"1", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TDefaultCase {
  const char* Name;
  std::string Decl;
  std::string Tag;
  std::string Value;
  TValueKind Kind;
  TDeclType Type;
};

class DefaultsTest : public ::testing::TestWithParam<TDefaultCase> {};

TEST_P(DefaultsTest, AttributeOfTag) {
  const auto& c = GetParam();
  TXmlParser s;
  s.OpenText("<!DOCTYPE a [" + c.Decl + "]>" + c.Tag);
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(AttrValue(s.Attributes, "v"), c.Value);
  const TAttr* attr = static_cast<const TAttr*>(s.Attributes.FindNode("v"));
  ASSERT_NE(attr, nullptr);
  EXPECT_EQ(attr->ValueKind, c.Kind);
  EXPECT_EQ(attr->DeclType, c.Type);
}

// The kind tells where a value came from: 1 taken from the declaration is vkDefault, a written 2
// in its place is vkNormal. #FIXED beats the written value, so v="2" reads as 1. An #IMPLIED
// attribute is vkImplied even when a value is written. Blanks depend on the type: NMTOKEN turns "
// x   y " into "x y", while CDATA turns the tab into a blank and keeps the ends.
INSTANTIATE_TEST_SUITE_P(
    Dtd, DefaultsTest,
    ::testing::Values(
        TDefaultCase{"Default", "<!ATTLIST a v CDATA \"1\">", "<a/>", "1", vkDefault, dtCData},
        TDefaultCase{"GivenOverDefault", "<!ATTLIST a v CDATA \"1\">", "<a v=\"2\"/>", "2", vkNormal,
                     dtCData},
        TDefaultCase{"Fixed", "<!ATTLIST a v CDATA #FIXED \"1\">", "<a v=\"2\"/>", "1", vkFixed, dtCData},
        TDefaultCase{"FixedAdded", "<!ATTLIST a v CDATA #FIXED \"1\">", "<a>", "1", vkFixed, dtCData},
        TDefaultCase{"ImpliedPacked", "<!ATTLIST a v NMTOKEN #IMPLIED>", "<a v=\"  x   y \">", "x y",
                     vkImplied, dtNmToken},
        TDefaultCase{"CDataNotTrimmed", "<!ATTLIST a v CDATA #IMPLIED>", "<a v=\" x\ty \">", " x y ",
                     vkImplied, dtCData},
        TDefaultCase{"Enumeration", "<!ATTLIST a v ( x | y ) \"y\">", "<a/>", "y", vkDefault, dtEnumeration},
        TDefaultCase{"UnknownType", "<!ATTLIST a v FOO \" d \">", "<a/>", " d ", vkDefault, dtUnknown},
        TDefaultCase{"ParameterEntityInDefault", "<!ENTITY % d \"dd\"><!ATTLIST a v CDATA \"%d;!\">", "<a/>",
                     "dd!", vkDefault, dtCData},
        TDefaultCase{"ParameterEntityInList", "<!ENTITY % rest \"v CDATA '9'\"><!ATTLIST a %rest;>", "<a/>",
                     "9", vkDefault, dtCData},
        TDefaultCase{"EntityInDefault", "<!ENTITY me \"Bob\"><!ATTLIST a v CDATA \"&me;\">", "<a/>", "Bob",
                     vkDefault, dtCData}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Dtd, RequiredNotAddedAndEmptyTagGetsDefaults) {
  TXmlParser s;
  s.OpenText("<!DOCTYPE a [<!ATTLIST a r CDATA #REQUIRED d CDATA 'x'>]><a/></a>");
  s.BeginScan();
  s.NextPart();
  s.NextPart();
  // The declaration of r has no value to give, so #REQUIRED adds nothing and d is the one
  // attribute.
  EXPECT_EQ(s.AttrCount(), 1);
  EXPECT_EQ(AttrValue(s.Attributes, "d"), "x");
  s.NextPart();
  EXPECT_EQ(s.AttrCount(), 0);
}

TEST(Dtd, ElementDeclarationDropsEarlierAttributes) {
  TXmlParser s;
  // The order matters: the element declaration comes after the attribute list and drops what it
  // had declared, so the default v="1" is lost.
  s.OpenText("<!DOCTYPE a [<!ATTLIST a v CDATA \"1\"><!ELEMENT a (#PCDATA)>]><a/>");
  s.BeginScan();
  s.NextPart();
  s.NextPart();
  EXPECT_EQ(s.AttrCount(), 0);
  const TElemDef* def = s.ElementDecls->FindNode("a");
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->ContentKind, ckMixed);
  EXPECT_EQ(def->Count(), 0);
}

TEST(Dtd, DeclarationRecords) {
  TXmlParser s;
  // Here junk is no valid content model and reads as ANY, and the blanks inside ( x , y ) are
  // dropped.
  s.OpenText(
      "<!DOCTYPE root [<!ELEMENT e EMPTY><!ELEMENT c ( x , y )><!ELEMENT n ANY><!ELEMENT o junk>"
      "<!ENTITY pic SYSTEM \"pic.gif\" NDATA gif><!ENTITY pub PUBLIC \"-//P\" \"p.ent\">"
      "<!NOTATION gif SYSTEM \"viewer\"><!NOTATION gif PUBLIC \"-//G\">"
      "<!ATTLIST c n NOTATION (gif | png) #IMPLIED>]>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.DoctypeName, "root");
  EXPECT_EQ(s.ElementDecls->FindNode("e")->ContentKind, ckEmpty);
  EXPECT_EQ(s.ElementDecls->FindNode("c")->ContentKind, ckChildren);
  EXPECT_EQ(s.ElementDecls->FindNode("c")->ContentModel, "(x,y)");
  EXPECT_EQ(s.ElementDecls->FindNode("n")->ContentKind, ckAny);
  EXPECT_EQ(s.ElementDecls->FindNode("o")->ContentKind, ckAny);
  const auto* pic = static_cast<const TEntityDef*>(s.EntityDecls.FindNode("pic"));
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->SystemLiteral, "pic.gif");
  EXPECT_EQ(pic->NotationRef, "gif");
  const auto* pub = static_cast<const TEntityDef*>(s.EntityDecls.FindNode("pub"));
  ASSERT_NE(pub, nullptr);
  EXPECT_EQ(pub->PublicLiteral, "-//P");
  EXPECT_EQ(pub->SystemLiteral, "p.ent");
  // Unlike an entity, a notation declared again under the same name is added beside the first.
  EXPECT_EQ(s.NotationDecls.Count(), 2);
  const TAttrDef* n = s.ElementDecls->FindNode("c")->Def(0);
  EXPECT_EQ(n->DeclType, dtNotation);
  EXPECT_EQ(n->NotationNames, "gif|png");
  EXPECT_EQ(n->DefaultKind, dkImplied);
  EXPECT_STREQ(ContentKindNames[ckChildren], "Childs only");
  EXPECT_STREQ(DefaultKindNames[dkFixed], "Fixed");
  EXPECT_STREQ(DeclTypeNames[dtEnumeration], "Enumeration");
}

// Met again, the declaration read before only ends where it ended: the part name and content are
// left as the instruction before it set them, where the first reading emptied them.
TEST(Dtd, SecondWalkDoesNotReadAgain) {
  TXmlParser s;
  s.OpenText("<?pi x?><!DOCTYPE a [<!ENTITY g \"1\">]>&g;");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartName, "");
  EXPECT_EQ(s.PartContent, "");
  const char* end = s.PartEnd;
  // With the records emptied, a second reading would show as a count of 1 at the end.
  s.EntityDecls.Clear();
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkDoctype);
  EXPECT_EQ(s.PartEnd, end);
  EXPECT_EQ(s.PartName, "pi");
  EXPECT_EQ(s.PartContent, " x");
  EXPECT_EQ(s.EntityDecls.Count(), 0);
}

// A second declaration is passed over, forward, without being read: its subset may hold ">".
TEST(Dtd, SecondDeclarationPassedOver) {
  // The > inside the comment must not end the second declaration, nor the quoted > the tag a. &g;
  // gives 1, so the value 2 from the second subset was not taken in.
  EXPECT_EQ(
      Parts("<!DOCTYPE a [<!ENTITY g \"1\">]><!DOCTYPE b [<!ENTITY g \"2\"><!-- ] > -->]><a x=\">\"/>&g;"),
      (Strings{"DTD Declaration||", "DTD Declaration||", "Empty Tag|a|", "Text||1"}));
}

struct TBoundCase {
  const char* Name;
  std::string Text;
};

class EntityBoundTest : public ::testing::TestWithParam<TBoundCase> {};

// Self-referring and self-multiplying entities end, with bounded output, in text and attribute values.
TEST_P(EntityBoundTest, Ends) {
  TXmlParser s;
  s.OpenText(GetParam().Text);
  s.BeginScan();
  std::size_t total = 0;
  int parts = 0;
  // The cap makes an expansion without end fail the test instead of hanging it.
  while (s.NextPart() && parts < 10000000) {
    ++parts;
    total += s.PartContent.size();
    for (int i = 0; i < s.AttrCount(); ++i) total += s.Attributes.Node(i)->NodeValue.size();
  }
  // The sum may pass kMaxExpansion itself, since tags repeat the text before them and attribute
  // values count as well.
  EXPECT_LT(total, 4 * TXmlParser::kMaxExpansion);
  EXPECT_LT(parts, 10000000);
}

// Builds lol0 to lol9, where lol1 to lol9 hold ten references to the one before. Fully expanded,
// lol9 would be 10^9 copies of "lol", about 3 GB, so the parser has to cut it short.
std::string Laughs(const std::string& use) {
  std::string d = "<!DOCTYPE l [<!ENTITY lol0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    d += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) d += "&lol" + std::to_string(i - 1) + ";";
    d += "\">";
  }
  return d + "]>" + use;
}

INSTANTIATE_TEST_SUITE_P(
    Dtd, EntityBoundTest,
    ::testing::Values(
        TBoundCase{"SelfInText", "<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a>&e;</a>"},
        TBoundCase{"CycleInText", "<!DOCTYPE a [<!ENTITY e \"<b>&f;</b>\"><!ENTITY f \"&e;\">]>&e;"},
        TBoundCase{"SelfInAttribute", "<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a v=\"&e;\"/>"},
        TBoundCase{"ParameterCycle", "<!DOCTYPE a [<!ENTITY % p \"%q;\"><!ENTITY % q \"%p;\"> %p; ]><a/>"},
        TBoundCase{"ParameterCycleInValue",
                   "<!DOCTYPE a [<!ENTITY % p \"x%q;\"><!ENTITY % q \"%p;\"><!ENTITY g \"%p;\">]>&g;"},
        TBoundCase{"LaughsInText", Laughs("<a>&lol9;</a>")},
        TBoundCase{"LaughsInAttribute", Laughs("<a v=\"&lol9;\"/>")}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Dtd, SelfReferenceLeftUnresolved) {
  // The inner &e; is met while e is still being expanded. In text it leaves its bare name, giving
  // xe; in an attribute value the whole reference stays, giving x&e;.
  EXPECT_EQ(Parts("<!DOCTYPE a [<!ENTITY e \"x&e;\">]>&e;"), (Strings{"DTD Declaration||", "Text||xe"}));
  TXmlParser s;
  s.OpenText("<!DOCTYPE a [<!ENTITY e \"x&e;\">]><a v=\"&e;\"/>");
  s.BeginScan();
  s.NextPart();
  s.NextPart();
  EXPECT_EQ(AttrValue(s.Attributes, "v"), "x&e;");
}

TEST(Dtd, LaughsStopAtBound) {
  TXmlParser s;
  // Uses the same entity twice, in the attribute and then as text: the text must still be read
  // after the value has hit the bound.
  s.OpenText(Laughs("<a v=\"&lol9;\"/>&lol9;"));
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  const std::string value = AttrValue(s.Attributes, "v");
  EXPECT_LE(value.size(), TXmlParser::kMaxExpansion);
  // An empty value would also keep to the bound; this shows that the expansion was cut and not
  // dropped.
  EXPECT_NE(value.find("lol"), std::string::npos);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkText);
  EXPECT_LE(s.PartContent.size(), TXmlParser::kMaxExpansion);
}

class ExternalTest : public ::testing::Test {
 protected:
  // The brackets show where text was split into parts. OpenFile is needed here, as external
  // entities are found relative to the document's folder.
  std::string Read(const std::string& name) {
    TXmlParser s;
    s.OpenFile((Dir.Path / name).string());
    s.BeginScan();
    std::string text;
    while (s.NextPart())
      if (s.PartKind == pkText) text += "[" + s.PartContent + "]";
    return text;
  }
  TTempDir Dir;
};

TEST_F(ExternalTest, EntityAndSubsetInsideFolder) {
  Dir.Write("doc/sub/part.txt", "inner <b/>text");
  Dir.Write("doc/defs.dtd", "<!ENTITY who \"Bob\">");
  // The backslash in the entity's path counts as a folder separator. "inner " loses its last blank
  // before the empty tag b, while the entity's closing "text" and the Bob declared in defs.dtd
  // join up as one part.
  Dir.Write("doc/main.xml",
            "<!DOCTYPE a SYSTEM \"defs.dtd\" [<!ENTITY p SYSTEM \"sub\\part.txt\">]><a>&p; &who;</a>");
  EXPECT_EQ(Read("doc/main.xml"), "[inner][text Bob]");
}

TEST_F(ExternalTest, EntityInAttribute) {
  Dir.Write("v.txt", "from file");
  Dir.Write("main.xml", "<!DOCTYPE a [<!ENTITY p SYSTEM \"v.txt\">]><a v=\"&p;\"/>");
  TXmlParser s;
  s.OpenFile((Dir.Path / "main.xml").string());
  s.BeginScan();
  s.NextPart();
  s.NextPart();
  EXPECT_EQ(AttrValue(s.Attributes, "v"), "from file");
}

// An entity's own prolog sets the encoding while it is read; leaving it restores the document's.
TEST_F(ExternalTest, EntityPrologEncodingRestored) {
  // p.xml holds Да in windows-1251 and main.xml in UTF-8, yet both must come out as the same
  // bytes.
  Dir.Write("p.xml", "<?xml encoding=\"windows-1251\"?>" + W("Да"));
  Dir.Write("main.xml", "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY p SYSTEM \"p.xml\">]><a>&p;Да</a>");
  TXmlParser s;
  s.OpenFile((Dir.Path / "main.xml").string());
  s.BeginScan();
  std::string text;
  while (s.NextPart())
    if (s.PartKind == pkText) text += "[" + s.PartContent + "]";
  EXPECT_EQ(text, "[" + W("ДаДа") + "]");
  EXPECT_EQ(s.ActiveEncoding, "UTF-8");
  EXPECT_EQ(s.DeclaredEncoding, "");
}

// Paths that leave the document's folder read as empty text.
TEST_F(ExternalTest, OutsideFolderReadsEmpty) {
  const std::string secret = Dir.Write("secret.txt", "SECRET");
  // Writing the file makes sure that doc exists; removing it frees the name for the symbolic link.
  Dir.Write("doc/link.txt", "");
  std::filesystem::remove(Dir.Path / "doc/link.txt");
  std::filesystem::create_symlink(secret, Dir.Path / "doc/link.txt");
  // The ways out of the folder are a parent path, one through a subfolder, an absolute path, a
  // backslash path and a symbolic link that itself lies inside. A missing file reads as empty in
  // the same way.
  const std::string refs[] = {"../secret.txt", "sub/../../secret.txt", secret, "..\\secret.txt",
                              "link.txt",      "missing.txt",          ""};
  std::string decls;
  std::string uses;
  for (std::size_t i = 0; i < std::size(refs); ++i) {
    decls += "<!ENTITY e" + std::to_string(i) + " SYSTEM \"" + refs[i] + "\">";
    uses += "&e" + std::to_string(i) + ";";
  }
  Dir.Write("doc/main.xml",
            "<!DOCTYPE a SYSTEM \"../secret.txt\" [" + decls + "]><a v=\"" + uses + "\">(" + uses + ")</a>");
  EXPECT_EQ(Read("doc/main.xml"), "[()]");
}

TEST(Dtd, EntityOfTextInMemoryReadsEmpty) {
  // Text given to OpenText has no folder of its own, so the path is not read, whether or not such
  // a file exists.
  EXPECT_EQ(Parts("<!DOCTYPE a [<!ENTITY p SYSTEM \"/etc/hostname\">]>(&p;)"),
            (Strings{"DTD Declaration||", "Text||()"}));
}

}  // namespace

namespace {

// Entities nested deeper than the bound are left unresolved, in text and in attribute values alike.
TEST(Dtd, NestingBound) {
  std::string decls;
  // A chain in which e0 refers to e1 and so on up to e99, which holds "end"; kMaxEntityDepth must
  // be below 100 for the bound to be met.
  for (int i = 0; i < 100; ++i)
    decls += "<!ENTITY e" + std::to_string(i) + " \"" +
             (i < 99 ? "&e" + std::to_string(i + 1) + ";" : "end") + "\">";
  TXmlParser s;
  s.OpenText("<!DOCTYPE a [" + decls + "]><a v=\"&e0;\">&e0;</a>");
  s.BeginScan();
  ASSERT_TRUE(s.NextPart());
  ASSERT_TRUE(s.NextPart());
  // e0 is the first level, so the reference that goes one too deep carries the bound as its
  // number: with a depth of 3, e0 to e2 would be entered and e3 left. The attribute would keep
  // &e3; and the text just e3.
  const std::string cut = "e" + std::to_string(TXmlParser::kMaxEntityDepth);
  EXPECT_EQ(AttrValue(s.Attributes, "v"), "&" + cut + ";");
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartContent, cut);
  ASSERT_TRUE(s.NextPart());
  EXPECT_EQ(s.PartKind, pkEndTag);
}

}  // namespace
