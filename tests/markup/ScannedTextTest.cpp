// A recorded text replayed must leave the scanner exactly as reading the text does: after every part,
// after a move back or forward to any position, and after passing over an element.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "MarkupTestUtil.h"
#include "markup/UCursor.h"

namespace {

// Every field an element can see, positions as offsets into the scanner's own text.
std::string State(const TXmlParser& s) {
  std::string state = std::string(PartKindNames[s.PartKind]) + "|" + s.PartName + "|" + s.PartContent + "|" +
                      std::to_string(s.PartStart - s.Buffer()) + "-" + std::to_string(s.PartEnd - s.Buffer());
  for (int i = 0; i < s.AttrCount(); ++i) {
    const TAttr& a = *s.Attributes.Attr(i);
    state +=
        "|" + a.NodeName + "=" + a.NodeValue + "/" + std::to_string(a.ValueKind) + std::to_string(a.DeclType);
  }
  return state;
}

// The current part as the elements of a template see it, through the accessors; the attributes looked
// up by the names of those of `named`, and by a name that none has.
std::string AccessedState(const TXmlParser& s, const TXmlParser& named) {
  std::string state = std::string(PartKindNames[s.PartKind]) + "|" + std::string(s.Name()) + "|" +
                      std::string(s.Content()) + "|" + std::to_string(s.PartStart - s.Buffer()) + "-" +
                      std::to_string(s.PartEnd - s.Buffer()) + "|" + std::to_string(s.AttrCount());
  for (int i = 0; i < named.AttrCount(); ++i) {
    const std::string& name = named.Attributes.Node(i)->NodeName;
    state += "|" + name + "=" + std::string(s.Attr(name));
  }
  return state + "|absent=" + std::string(s.Attr("absent"));
}

// The same text twice: read, and replayed from its record (with its texts left in the record when
// leaveTexts is set).
struct TScannerPair {
  explicit TScannerPair(const std::string& text, bool leaveTexts = false)
      : Record(TScannedText::Scan(text)), LeavesTexts(leaveTexts) {
    Read.OpenText(text);
    Read.BeginScan();
    if (Record) Replayed.OpenScanned(*Record);
    Replayed.LeaveTextsInRecord = leaveTexts;
    Replayed.BeginScan();
  }
  // Moves both to continue after `offset` - 1, as an element does by setting PartEnd.
  void ContinueAt(std::size_t offset) {
    Read.PartEnd = Read.Buffer() + offset - 1;
    Replayed.PartEnd = Replayed.Buffer() + offset - 1;
  }
  // Both alike: every field, and with the texts left in the record what the accessors read, and the
  // fields once a part is read (the end of the text may leave them in the record).
  void ExpectSameState(const std::string& where) const {
    if (!LeavesTexts) {
      EXPECT_EQ(State(Replayed), State(Read)) << where;
      return;
    }
    EXPECT_EQ(AccessedState(Replayed, Read), AccessedState(Read, Read)) << where;
    if (Replayed.RecordedPart() == std::string::npos && Replayed.PartStart != Replayed.BufferEnd()) {
      EXPECT_EQ(State(Replayed), State(Read)) << where;
    }
  }
  std::unique_ptr<const TScannedText> Record;
  bool LeavesTexts;
  TXmlParser Read;
  TXmlParser Replayed;
};

// Walks both to the end, part by part; the offsets of the part ends on the way.
std::vector<std::size_t> ExpectSameWalk(TScannerPair& pair, const std::string& where) {
  std::vector<std::size_t> ends;
  for (;;) {
    const bool more = pair.Read.NextPart();
    EXPECT_EQ(pair.Replayed.NextPart(), more) << where;
    pair.ExpectSameState(where);
    if (!more || ::testing::Test::HasFailure()) return ends;
    ends.push_back(static_cast<std::size_t>(pair.Read.PartEnd - pair.Read.Buffer()));
  }
}

const char* const kTexts[] = {
    "",
    "plain text",
    "  \r\n\t ",
    "Hello   <b>world</b>  ",
    "<a>x</a><b> </b><c>\n</c>y",
    R"(<star index="2"/><set name="n" name="m">v</set><get name = 'a&amp;b&#65;&lt;'/>)",
    "<think><think>a</think>b</think>c</think>",
    "<random><li>a<random><li>x</li><li>y</li></random></li> <li>b</li><li/></random>!",
    "<random> <li>a</li>\n <li><b>b</b></li> tail </random> after",
    "<random><b><random><li>x</li></random></b><li>y</li></random>",
    "<random><li>a</li><li>never closed</random>",
    "<random><li>a</random></li><li>b</li></random>",
    "<random><li>a</li></x><li>b</li></random><li>c</li>",
    "<random><li>a</li><b><li>c</li></random></b>",
    "<random><random><li>x</li></random><li>y</li></random>",
    "<random> text <br/><!-- c --></random><a><b>x</b><c/>y<i></i></a>",
    "<condition name=\"m\"><li value=\"1\">one</li><li>other <li>in</li></li></condition>",
    "a<![CDATA[ <b> ]]>b<!-- c -->c<?pi x=\"1\" rest?>d<? ?>",
    "&lt;b&gt; &amp; &#1025; &#x41; &unknown; &no-semicolon a & b",
    "text &#32; <x/> &#9;\t<y/>",
    "<a b='unterminated><c>",
    "x < y <",
    "<li>open <li>nested</li> close",
    "</stray>text</stray><b/></b>",
    "<!-- never closed <a>",
    "<![CDATA[ never closed",
};

TEST(ScannedText, ReplayedWalkEqualsTheRead) {
  for (const std::string text : kTexts) {
    TScannerPair pair(text);
    ASSERT_NE(pair.Record, nullptr) << text;
    EXPECT_EQ(pair.Record->Source(), text);
    ExpectSameWalk(pair, text);
    // Once at the end, a walk stays there.
    EXPECT_FALSE(pair.Replayed.NextPart());
  }
}

// From every position of the text (part boundaries, saved part ends and the middle of parts alike).
TEST(ScannedText, WalkOnFromAnyPositionEqualsTheRead) {
  for (const std::string text : kTexts) {
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      TScannerPair pair(text);
      ExpectSameWalk(pair, text);
      pair.ContinueAt(offset);
      ExpectSameWalk(pair, text + " from " + std::to_string(offset));
    }
  }
}

// After every part: the replayed scanner saves its place and the read one its PartEnd; both walk to
// the end, go back there (the replayed one with GoOnFrom) and walk on alike.
TEST(ScannedText, GoingBackToASavedPlaceEqualsTheRead) {
  for (const std::string text : kTexts) {
    const std::size_t parts = [&] {
      TScannerPair pair(text);
      return ExpectSameWalk(pair, text).size();
    }();
    for (std::size_t saved = 1; saved <= parts; ++saved) {
      TScannerPair pair(text);
      for (std::size_t k = 0; k < saved; ++k) {
        pair.Read.NextPart();
        pair.Replayed.NextPart();
      }
      const char* readEnd = pair.Read.PartEnd;
      const TXmlParser::TPlace place = pair.Replayed.Place();
      const bool atStartTag = pair.Read.PartKind == pkStartTag;
      const std::string name = pair.Read.PartName;
      const std::string where = text + " back to part " + std::to_string(saved);
      ExpectSameWalk(pair, where);
      pair.Read.PartEnd = readEnd;
      pair.Replayed.GoOnFrom(place);
      // Back at a start tag, its element is passed over (in one step when replayed) as walking does.
      if (atStartTag) {
        EXPECT_EQ(SkipTo(name, pair.Replayed), SkipTo(name, pair.Read)) << where;
      }
      EXPECT_EQ(State(pair.Replayed), State(pair.Read)) << where;
      ExpectSameWalk(pair, where);
    }
  }
}

// For every start tag of every text: moves both scanners onto it, runs step on them, then expects both
// in the same state and walking on alike.
template <typename TStep>
void AtEveryStartTag(TStep step, bool leaveTexts = false) {
  for (const std::string text : kTexts) {
    TScannerPair pair(text, leaveTexts);
    const std::vector<std::size_t> ends = ExpectSameWalk(pair, text);
    std::size_t from = 0;
    for (std::size_t end : ends) {
      pair.ContinueAt(from);
      from = end + 1;
      pair.Read.NextPart();
      pair.Replayed.NextPart();
      if (pair.Read.PartKind != pkStartTag) continue;
      const std::string where = text + " at " + std::to_string(end);
      step(pair, where);
      pair.ExpectSameState(where);
      ExpectSameWalk(pair, where);
    }
  }
}

// At every start tag, SkipElement (in one step when replayed) leaves both where walking leaves it.
TEST(ScannedText, PassingOverAnElementEqualsTheWalk) {
  AtEveryStartTag([](TScannerPair& pair, const std::string& where) {
    EXPECT_EQ(SkipElement(pair.Replayed), SkipElement(pair.Read)) << where;
  });
}

// At every start tag, collecting the items of an element up to its end tag (in one step when replayed)
// notes the same items and leaves both where walking leaves it.
TEST(ScannedText, CollectingItemsEqualsTheWalk) {
  AtEveryStartTag([](TScannerPair& pair, const std::string& where) {
    const std::string name = pair.Read.PartName;
    std::vector<const char*> read, replayed;
    EXPECT_EQ(CollectItems(name, "li", pair.Replayed, replayed), CollectItems(name, "li", pair.Read, read))
        << where;
    ASSERT_EQ(replayed.size(), read.size()) << where;
    for (std::size_t i = 0; i < read.size(); ++i)
      EXPECT_EQ(replayed[i] - pair.Replayed.Buffer(), read[i] - pair.Read.Buffer()) << where;
  });
}

// With the texts left in the record, the accessors read what the fields hold when they are copied: on a
// walk from every position (a read part puts the fields right), and when passing over an element or
// collecting items.
TEST(ScannedText, TextsLeftInTheRecordReadAsTheFields) {
  for (const std::string text : kTexts) {
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
      TScannerPair pair(text, true);
      ExpectSameWalk(pair, text);
      pair.ContinueAt(offset);
      ExpectSameWalk(pair, text + " from " + std::to_string(offset));
    }
  }
  AtEveryStartTag(
      [](TScannerPair& pair, const std::string& where) {
        EXPECT_EQ(SkipElement(pair.Replayed), SkipElement(pair.Read)) << where;
      },
      true);
  AtEveryStartTag(
      [](TScannerPair& pair, const std::string& where) {
        const std::string name = pair.Read.PartName;
        std::vector<const char*> read, replayed;
        EXPECT_EQ(CollectItems(name, "li", pair.Replayed, replayed),
                  CollectItems(name, "li", pair.Read, read))
            << where;
        EXPECT_EQ(replayed.size(), read.size()) << where;
      },
      true);
}

TEST(ScannedText, TextsReadDifferentlyAfterADeclarationAreNotRecorded) {
  for (const std::string& text :
       {std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xD0\x90</a>"),
        std::string("<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), std::string("a\0b", 3)}) {
    EXPECT_EQ(TScannedText::Scan(text), nullptr) << text;
  }
}

// A scanner that read a declared encoding before replays, and reads from the middle of a part, as a
// new one would.
TEST(ScannedText, ReplayIgnoresWhatTheScannerReadBefore) {
  const std::string text = "<a>x\xD0\x90</a>";
  TScannerPair pair(text);
  pair.Replayed.OpenText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
  pair.Replayed.BeginScan();
  pair.Replayed.NextPart();
  pair.Replayed.OpenScanned(*pair.Record);
  pair.Replayed.BeginScan();
  ExpectSameWalk(pair, text);
  pair.ContinueAt(text.find('\xD0'));
  ExpectSameWalk(pair, text);
}

// A scanner that replayed another record, reading parts of it too from the middle of its parts, replays
// the next one as a new scanner would: from its start and from every position.
TEST(ScannedText, ReplayIgnoresTheRecordReplayedBefore) {
  for (const std::string before : kTexts) {
    const std::unique_ptr<const TScannedText> last = TScannedText::Scan(before);
    for (const std::string text : kTexts) {
      for (const bool leaveTexts : {false, true}) {
        const std::string where = before + " then " + text + (leaveTexts ? " left in the record" : "");
        TScannerPair pair(text, leaveTexts);
        pair.Replayed.OpenScanned(*last);
        pair.Replayed.LeaveTextsInRecord = !leaveTexts;
        pair.Replayed.BeginScan();
        while (pair.Replayed.NextPart()) {
        }
        pair.Replayed.PartEnd = pair.Replayed.Buffer() + before.size() / 2;
        while (pair.Replayed.NextPart()) {
        }
        pair.Replayed.OpenScanned(*pair.Record);
        pair.Replayed.LeaveTextsInRecord = leaveTexts;
        pair.Replayed.BeginScan();
        ExpectSameWalk(pair, where);
        for (std::size_t offset = 0; offset <= text.size(); ++offset) {
          pair.ContinueAt(offset);
          ExpectSameWalk(pair, where + " from " + std::to_string(offset));
        }
      }
    }
  }
}

}  // namespace
