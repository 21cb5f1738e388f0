// Public knowledge bases read right through the real console: the standard order of captures when a
// bot asks for it, and files in the encodings such sets come in.
#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

std::string Startup(const std::string& botAttributes) {
  return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<bots>\n  <bot id=\"b\" " + botAttributes +
         "><learn>aiml/*.aiml</learn></bot>\n"
         "  <sentence-splitters><splitter value=\".!?\"/></sentence-splitters>\n</bots>\n";
}

// A category with two wildcards in each section, and the turns that give it a "that" and a topic.
constexpr const char* kTwoWildcardsInEachSection =
    "<aiml>\n"
    "<category><pattern>SAY</pattern><template>Ann said hello"
    "<think><set name=\"topic\">cats and dogs</set></think></template></category>\n"
    "<topic name=\"* AND *\"><category><pattern>* LOVES *</pattern><that>* SAID *</that><template>"
    "<star/>|<star index=\"2\"/>|<thatstar/>|<thatstar index=\"2\"/>|<topicstar/>|"
    "<topicstar index=\"2\"/>|<person/></template></category></topic>\n"
    "<category><pattern>SWAP * AND *</pattern><template><sr/></template></category>\n"
    "<category><pattern>*</pattern><template>[<star/>]</template></category>\n"
    "</aiml>\n";

TEST_F(ConsoleTest, StarOrderLeftmostCountsCapturesFromTheLeft) {
  const std::pair<std::string, Lines> cases[] = {
      {"", {"Ann said hello", "dad|mum|hello|Ann|dogs|cats|dad", "[tea]"}},
      {"star-order=\"rightmost\"", {"Ann said hello", "dad|mum|hello|Ann|dogs|cats|dad", "[tea]"}},
      {"star-order=\"leftmost\"", {"Ann said hello", "mum|dad|Ann|hello|cats|dogs|mum", "[cake]"}},
  };
  for (const auto& [attributes, replies] : cases) {
    fs::remove_all(Bot);
    WriteFile(Bot / "startup.xml", Startup(attributes));
    WriteFile(Bot / "aiml/kb.aiml", kTwoWildcardsInEachSection);
    EXPECT_EQ(Run("say\nmum loves dad\nswap cake and tea\n").Out, replies) << attributes;
  }
}

// Declared encodings are decoded into Windows-1251: KOI8-R, ISO-8859-1 and UTF-16 with its mark.
TEST_F(ConsoleTest, KnowledgeFilesInOtherEncodingsAnswerRight) {
  WriteFile(Bot / "startup.xml", Startup(""));
  const auto file = [](const std::string& encoding, const std::string& pattern, const std::string& templ) {
    return "<?xml version=\"1.0\" encoding=\"" + encoding + "\"?>\n<aiml><category><pattern>" + pattern +
           "</pattern><template>" + templ + "</template></category></aiml>\n";
  };
  // KOI8-R «ПРИВЕТ» / «Здравствуй, друг» and ISO-8859-1 «Tea is 2 £ at the café», as bytes: the
  // pound and the accented letter have no Windows-1251 form, so they are "?", not «Ј» and «й».
  WriteFile(Bot / "aiml/koi8.aiml", file("KOI8-R", "\xF0\xF2\xE9\xF7\xE5\xF4",
                                         "\xFA\xC4\xD2\xC1\xD7\xD3\xD4\xD7\xD5\xCA, \xC4\xD2\xD5\xC7"));
  WriteFile(Bot / "aiml/latin1.aiml", file("ISO-8859-1", "PRICE", "Tea is 2 \xA3 at the caf\xE9 \xA9"));
  // UTF-16LE with its byte-order mark: «ПОКА» / «До встречи».
  std::string utf16 = "\xFF\xFE";
  for (char16_t c :
       std::u16string(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><aiml><category>"
                      u"<pattern>ПОКА</pattern><template>До встречи</template></category></aiml>")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  WriteFile(Bot / "aiml/utf16.aiml", utf16);
  const TRun run = Run("привет\nprice\nпока\n");
  EXPECT_EQ(run.Out, (Lines{"Здравствуй, друг", "Tea is 2 ? at the caf? ©", "До встречи"}));
}

// What the lenient reading of public sets must not break: a UTF-16 file with a code unit that does not
// convert goes on after it; references in attribute and entity values of a UTF-8 file give their
// characters; a file that says UTF-16 in 8-bit text is read as the 8-bit text it is; a startup.xml in
// UTF-8 without a declaration is read as UTF-8.
TEST_F(ConsoleTest, EncodingsReadRightInAttributesEntitiesAndStartup) {
  WriteFile(Bot / "startup.xml",
            "<bots><bot id=\"b\"><property name=\"name\" value=\"Тивона\"/>"
            "<learn>aiml/*.aiml</learn></bot></bots>\n");
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"<aiml><category><pattern>ОДИН</pattern><template>1\xD800</template>"
                                   u"</category><category><pattern>ДВА</pattern><template>2</template>"
                                   u"</category></aiml>")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  WriteFile(Bot / "aiml/utf16.aiml", utf16);
  WriteFile(Bot / "aiml/utf8.aiml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE aiml [<!ENTITY t \"&#1058;РИ\">]>\n<aiml>"
            "<category><pattern>&t;</pattern><template>три<think><set name=\"topic\">&#1058;ЕМА</set>"
            "</think></template></category>\n"
            "<topic name=\"&#1058;ЕМА\"><category><pattern>ЧТО</pattern><template>в "
            "теме</template></category></topic>"
            "</aiml>\n");
  WriteFile(Bot / "aiml/wide.aiml",
            "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<aiml><category><pattern>WIDE"
            "</pattern><template>narrow</template></category></aiml>\n");
  WriteFile(Bot / "aiml/name.aiml", W("<aiml><category><pattern>ИМЯ</pattern><template><bot name=\"name\"/>"
                                      "</template></category></aiml>\n"));
  EXPECT_EQ(Run("один\nдва\nтри\nчто\nwide\nимя\n").Out,
            (Lines{"1?", "2", "три", "в теме", "narrow", "Тивона"}));
}

}  // namespace
