/*
 * Collects the findings of a knowledge base load and prints each as a place, a colon and a
 * message, with a one-line summary at the end. FileBegun has to come before the category calls of
 * its file, because it records the file's name and sets the line cursor on the scanner's buffer;
 * FileEnded then adds the findings on encoding and traps and prints what was held, sorted by line.
 * Each stored category goes through CategoryStored to ReadTemplate, which scans the template and
 * queues its plain srai sentences and unregistered tags. Finish needs the whole base loaded, since
 * it matches those sentences, and its result serves as an exit status.
 */
#include "console/UChecker.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "loading/UBotLoader.h"
#include "markup/UCursor.h"
#include "markup/UStrings.h"
#include "templates/UElementFactory.h"

namespace {

// The range is half-open, so a pointer equal to end is outside, and null is outside too. std::less
// orders pointers into unrelated buffers, for which the built-in < gives no dependable answer.
bool Within(const char* at, const char* begin, const char* end) {
  const std::less<const char*> before;
  return at != nullptr && !before(at, begin) && before(at, end);
}

// How a part that a pattern or that does not accept is written.
std::string PartText(const TXmlParser& scanner) {
  switch (scanner.PartKind) {
    case pkStartTag:
      return "tag <" + scanner.PartName + ">";
    case pkEmptyTag:
      return "tag <" + scanner.PartName + "/>";
    case pkEndTag:
      return "end tag </" + scanner.PartName + ">";
    case pkCData:
      return "CDATA section";
    case pkInstruction:
      return "processing instruction <?" + scanner.PartName + "?>";
    case pkProlog:
      return "XML declaration";
    case pkDoctype:
      return "document type declaration";
    // Any kind without a case of its own, plain text included, is called text.
    default:
      return "text";
  }
}

// The kinds of byte sequence a file holds.
struct TBytes {
  // Null when the bytes are all ASCII. It is set before a sequence is checked, so whenever
  // FirstInvalid is set, this one is set too.
  const char* FirstNonAscii = nullptr;
  const char* FirstInvalid = nullptr;  // the first byte that does not form UTF-8
};

// Strict UTF-8: shortest forms, no surrogates, nothing above U+10FFFF.
TBytes ClassifyBytes(const char* begin, const char* end) {
  // Walks one sequence at a time and stops at the first bad one, so whatever follows FirstInvalid
  // has not been looked at.
  TBytes bytes;
  const auto* p = reinterpret_cast<const unsigned char*>(begin);
  const auto* stop = reinterpret_cast<const unsigned char*>(end);
  while (p < stop) {
    const unsigned b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    if (bytes.FirstNonAscii == nullptr) bytes.FirstNonAscii = reinterpret_cast<const char*>(p);
    int length = 0;
    // These bounds apply to the second byte only; later bytes always take 80 to BF. The narrower
    // cases keep out what the lead byte alone can't: E0 80 80 is an overlong form (80 is below
    // A0), ED A0 80 a surrogate (A0 is above 9F), and F4 90 80 80 lies beyond U+10FFFF.
    unsigned low = 0x80, high = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3;
      if (b == 0xE0) low = 0xA0;
      if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4;
      if (b == 0xF0) low = 0x90;
      if (b == 0xF4) high = 0x8F;
    }
    // Length is still 0 for a lead byte of 80 to C1 or F5 to FF. A sequence cut off by the end of
    // the buffer is invalid as well, and this test keeps the loop below from reading past it.
    bool valid = length > 0 && stop - p >= length;
    for (int i = 1; valid && i < length; ++i) {
      const unsigned c = p[i];
      valid = i == 1 ? c >= low && c <= high : c >= 0x80 && c <= 0xBF;
    }
    if (!valid) {
      bytes.FirstInvalid = reinterpret_cast<const char*>(p);
      return bytes;
    }
    p += length;
  }
  return bytes;
}

// A pattern whose input words are all wildcards.
bool IsCatchAll(std::string_view pattern) {
  // Looks only as far as the first '<', so the that and topic sections don't count: "* <that>
  // HELLO" is a catch-all, "HELLO *" is not. An empty pattern passes as one.
  for (std::size_t i = 0; i < pattern.size() && pattern[i] != '<'; ++i) {
    if (pattern[i] != ' ' && pattern[i] != '*' && pattern[i] != '_') return false;
  }
  return true;
}

// The wildcards of each section of a path, and whether it holds a word "^" or "#" (AIML 2.0's
// wildcards of zero or more words, plain words here).
struct TPathShape {
  // Indexed by section: 0 for the input pattern, 1 for that, 2 for topic. CaptureSection returns
  // the same numbers.
  int Wildcards[3] = {0, 0, 0};
  // The first such word found, empty if there is none. It is a view into the path given to ShapeOf
  // and must not outlive it.
  std::string_view Aiml2Wildcard;
};

// For "* LIKES * <that> _ <topic> *" the counts are 2, 1 and 1.
TPathShape ShapeOf(std::string_view path) {
  TPathShape shape;
  int section = 0;
  for (std::size_t i = 0; i < path.size();) {
    // After the last word find gives npos, which min cuts to the size; the step past end then
    // finishes the loop. Doubled spaces yield empty words, which match none of the tests.
    const std::size_t end = std::min(path.find(' ', i), path.size());
    const std::string_view word = path.substr(i, end - i);
    i = end + 1;
    if (SameText1251(word, "<that>")) section = 1;
    if (SameText1251(word, "<topic>")) section = 2;
    if (word == "*" || word == "_") ++shape.Wildcards[section];
    if ((word == "^" || word == "#") && shape.Aiml2Wildcard.empty()) shape.Aiml2Wildcard = word;
  }
  return shape;
}

// The first attribute of a raw tag whose value has no quotes ("index=2"), or empty.
std::string_view UnquotedAttribute(std::string_view tag) {
  // A single pass that remembers the open quote, so that an equals sign or a space inside a quoted
  // value is not taken for markup.
  char quote = 0;
  std::size_t nameAt = 0;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    const char c = tag[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (IsXmlSpace(c)) {
      // An attribute's name starts after the latest space outside quotes, which is where the
      // returned text begins.
      nameAt = i + 1;
    } else if (c == '=') {
      std::size_t v = i + 1;
      while (v < tag.size() && IsXmlSpace(tag[v])) ++v;
      if (v < tag.size() && tag[v] != '"' && tag[v] != '\'') {
        std::size_t end = v;
        while (end < tag.size() && !IsXmlSpace(tag[end]) && tag[end] != '>') ++end;
        // For <star index=2/> the scan stops at '>' with '/' just before it; stepping back gives
        // "index=2" and not "index=2/".
        if (end < tag.size() && tag[end] == '>' && tag[end - 1] == '/') --end;  // an empty tag's "/>"
        return tag.substr(nameAt, end - nameAt);
      }
    }
  }
  return {};
}

// Elements whose start tag takes no contents, so that leaving one unclosed changes nothing.
bool TakesNoContents(std::string_view name) {
  // ReadTemplate never puts these on its list of open elements and ignores their end tags, so they
  // raise neither the unclosed nor the stray trap.
  constexpr std::string_view kNames[] = {"star",           "thatstar",   "topicstar",  "input",   "that",
                                         "justbeforethat", "justthat",   "beforethat", "botsaid", "bot",
                                         "version",        "getversion", "id",         "get_ip",  "size",
                                         "getsize",        "date",       "br",         "sr"};
  return std::any_of(std::begin(kNames), std::end(kNames),
                     [&](std::string_view n) { return SameText1251(n, name); });
}

// The section whose capture a wildcard tag reads with its index 1 or none, or -1.
int CaptureSection(const TXmlParser& scanner) {
  const std::string& name = scanner.PartName;
  if (SameText1251(name, "star")) return 0;
  if (SameText1251(name, "thatstar")) return 1;
  if (SameText1251(name, "topicstar")) return 2;
  // person, person2 and gender read the capture only when written as empty tags; with contents
  // they work on those contents.
  const bool empty = scanner.PartKind == pkEmptyTag;
  if (SameText1251(name, "sr") || (empty && (SameText1251(name, "person") || SameText1251(name, "person2") ||
                                             SameText1251(name, "gender"))))
    return 0;
  return -1;
}

}  // namespace

// Fallback is what the factory returns for an empty name. ReadTemplate takes any tag that yields
// the same element as unregistered, so the factory has to exist before a checker is made.
TKnowledgeChecker::TKnowledgeChecker(std::FILE* out)
    : Out(out), Fallback(ElementFactory->ElementFor(std::string_view())) {}

void TKnowledgeChecker::TLineCursor::Reset(const char* begin, const char* end, int line) {
  Begin = At = begin;
  End = end;
  Line = line;
}

int TKnowledgeChecker::TLineCursor::LineOf(const char* at) {
  // A pointer outside the buffer leaves the cursor where it is and gets the line last found. After
  // a Reset to null pointers that holds for every pointer.
  if (!Within(at, Begin, End)) return Line;
  if (at >= At) {
    Line += static_cast<int>(std::count(At, at, '\n'));
  } else {
    Line -= static_cast<int>(std::count(at, At, '\n'));
  }
  At = at;
  return Line;
}

std::string TKnowledgeChecker::Where(const TLocation& at) const {
  // A negative index means that no file is known.
  if (at.File < 0) return "?";
  return Files[at.File] + ":" + std::to_string(at.Line);
}

void TKnowledgeChecker::Report(std::string_view where, std::string_view message) {
  std::string line;
  line.reserve(where.size() + message.size() + 3);
  line.append(where).append(": ").append(message);
  // Messages are put together in Windows-1251, like the names and sentences in them, and converted
  // once here. Text in UTF-8 must be converted to Windows-1251 before it is passed in.
  line = Cp1251ToUtf8(line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), Out);
}

void TKnowledgeChecker::Report(const TLocation& at, std::string_view message) {
  // Findings in the file being read are held, because they don't arrive in line order: traps and
  // encoding come only at its end. Those about another file, or made when no file is being read,
  // are printed at once.
  if (Reading && at.File == static_cast<int>(Files.size()) - 1) {
    Held.emplace_back(at.Line, message);
  } else {
    Report(Where(at), message);
  }
}

// The key under which equal paths meet: words in upper case, one space between them, none at
// either end. "hello   you " becomes "HELLO YOU". Control bytes are dropped only ahead of a word;
// one in the middle of a word stays in the key, as only a space ends a word.
std::string TKnowledgeChecker::PathKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == ' ' || static_cast<unsigned char>(path[i]) < 32)) ++i;
    if (i == path.size()) break;
    if (!key.empty()) key += ' ';
    for (; i < path.size() && path[i] != ' '; ++i) key += UpCase1251(path[i]);
  }
  return key;
}

void TKnowledgeChecker::MaskSearched(const std::string& mask, int files) {
  if (files > 0) return;
  // Makes Finish return 1, even if all the other files load without a finding.
  Missing = true;
  Report(mask, "no file matches this mask");
}

void TKnowledgeChecker::FileMissing(const std::string& path, const std::string& why) {
  Missing = true;
  Report(path, why);
}

void TKnowledgeChecker::FileBegun(const std::string& path, const TXmlParser& scanner, bool read) {
  // Goes first, because the last entry of Files is taken as the current file wherever a location
  // is made or a message is held.
  Files.push_back(path);
  FileLines.Reset(scanner.Buffer(), scanner.BufferEnd(), 1);
  // The system's error text is turned into Windows-1251 here because Report converts the whole
  // line back to UTF-8.
  if (!read) FileMissing(path, "cannot be read: " + Utf8ToCp1251(std::strerror(scanner.OpenError)));
  Reading = true;
  // The scanner reads a file's text up to its first NUL byte; whatever follows is never seen.
  const char* nul = std::find(scanner.Buffer(), scanner.BufferEnd(), '\0');
  if (nul != scanner.BufferEnd()) Report(Here(nul), "NUL byte: the file is read only up to here");
}

// Traps are gathered by kind for each file, with the place and example of the first one only;
// Traps counts every occurrence over all files.
void TKnowledgeChecker::Trap(TTrap trap, const TLocation& at, std::string_view example) {
  TTrapSeen& seen = FileTraps[trap];
  if (seen.Count++ == 0) {
    seen.First = at;
    seen.Example = example;
  }
  ++Traps;
}

// Gives one message for each kind seen, so forty unquoted values in a file make one line that ends
// in "(40 times in this file)". It has to run while Reading is still set, or its messages would
// bypass the sorting in FileEnded.
void TKnowledgeChecker::ReportTraps() {
  for (int trap = 0; trap < tpCount; ++trap) {
    TTrapSeen& seen = FileTraps[trap];
    if (seen.Count == 0) continue;
    std::string message;
    switch (static_cast<TTrap>(trap)) {
      case tpStarOrder:
        message = seen.Example +
                  " reads a capture of a pattern with two or more wildcards: here index 1 is the rightmost "
                  "wildcard, in public AIML sets the leftmost (star-order=\"leftmost\" on the bot in "
                  "startup.xml reads them so)";
        break;
      case tpAiml2Wildcard:
        message = "\"" + seen.Example +
                  "\" in a pattern is a word here, not the AIML 2.0 wildcard: it matches only itself";
        break;
      case tpUnquotedValue:
        message = "attribute value without quotes (" + seen.Example + "): it is read as empty";
        break;
      case tpUnclosedTag:
        message = "<" + seen.Example + "> is never closed: it takes the rest of the template";
        break;
      case tpStrayEndTag:
        message = "</" + seen.Example + "> closes nothing: the template is read otherwise than it looks";
        break;
      case tpCategoryInside:
        message =
            "a category inside the template: the template ends at the inner </template>, and the "
            "rest is read as text";
        break;
      // The number of kinds and not a kind itself; the loop ends before it.
      case tpCount:
        break;
    }
    if (seen.Count > 1) message += " (" + std::to_string(seen.Count) + " times in this file)";
    Report(seen.First, message);
    // Clears the count for the next file, which starts with its own first occurrence.
    seen = TTrapSeen();
  }
}

void TKnowledgeChecker::FileEnded(const TXmlParser& scanner) {
  // Both checks come before the cursor is reset and Reading is cleared: they still need line
  // numbers from the buffer, and their messages must join the held ones.
  CheckEncoding(scanner);
  ReportTraps();
  // Lets go of the scanner's buffer, so that no later lookup reads through pointers into it.
  FileLines.Reset(nullptr, nullptr, 1);
  Reading = false;
  // A stable sort keeps messages on the same line in the order they were made.
  std::stable_sort(Held.begin(), Held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [line, message] : Held) Report(Files.back() + ":" + std::to_string(line), message);
  Held.clear();
}

void TKnowledgeChecker::CheckEncoding(const TXmlParser& scanner) {
  const char* text = scanner.Buffer();
  const char* end = scanner.BufferEnd();
  if (scanner.IgnoresDeclaredEncoding) {
    Report(Here(text),
           "encoding \"" + scanner.DeclaredEncoding +
               "\" declared, but the file has no byte-order mark and its text is 8-bit: it is read as "
               "a file that declares no encoding");
  }
  if (scanner.TranscodedUtf8Line > 0) {
    Report(TLocation{static_cast<int>(Files.size()) - 1, scanner.TranscodedUtf8Line},
           "encoding \"" + scanner.DeclaredEncoding + "\" declared, but the text is UTF-8: it is read as \"" +
               scanner.DeclaredEncoding + "\"");
    // The scanner has already found this text to be UTF-8, so the tests on the bytes below are
    // skipped.
    return;
  }
  // A file shorter than three bytes gives a shorter view, which can't equal the mark.
  const std::string_view start(text, static_cast<std::size_t>(std::min<std::ptrdiff_t>(end - text, 3)));
  if (start == "\xEF\xBB\xBF") {
    Report(Here(text), "byte-order mark: its bytes are read as text before the XML declaration");
    // The mark is itself well-formed non-ASCII UTF-8. Left in, it would make an otherwise ASCII
    // file look like UTF-8 text under the tests below.
    text += 3;
  }
  const TBytes bytes = ClassifyBytes(text, end);
  // Pure ASCII reads the same in UTF-8 and Windows-1251, so a wrong or absent declaration does no
  // harm.
  if (bytes.FirstNonAscii == nullptr) return;
  const std::string& encoding = scanner.ActiveEncoding;
  if (SameText1251(encoding, "UTF-8")) {
    if (bytes.FirstInvalid == nullptr) return;
    Report(Here(bytes.FirstInvalid),
           "bytes that are not UTF-8 in a file declared \"" + scanner.DeclaredEncoding +
               "\": they are garbled (declare encoding=\"windows-1251\" if the file is saved so)");
  } else if (encoding.empty()) {
    // A file that declares no encoding is read as UTF-8 when it is well-formed UTF-8.
    assert(bytes.FirstInvalid != nullptr);
    Report(Here(bytes.FirstInvalid),
           "no encoding declared, and the bytes are not UTF-8: they are read as Windows-1251 "
           "(declare encoding=\"windows-1251\")");
  } else if (bytes.FirstInvalid == nullptr) {
    // Reached with some other encoding declared, at least one non-ASCII byte and no invalid
    // sequence. Text really saved in an 8-bit encoding seldom forms valid UTF-8 by chance.
    Report(Here(bytes.FirstNonAscii),
           "encoding \"" + encoding + "\" declared, but the text is UTF-8: it is read as Windows-1251");
  } else if (!ReadsEncodingAsIs(encoding)) {
    Report(Here(bytes.FirstNonAscii),
           "encoding \"" + encoding + "\" is unknown: its bytes are taken as Windows-1251");
  }
}

void TKnowledgeChecker::CategoryStored(const TCategory& category, bool taken) {
  const TLocation at = Here(category.At);
  PathKey(category.Path).swap(Key);
  if (!taken) {
    ++Duplicates;
    // Answering holds only categories that passed through here as taken, so the first one may not
    // be in it; the message then names no place.
    const auto first = Answering.find(Key);
    Report(at, first != Answering.end() ? "duplicate of " + Where(first->second) + " (the first one answers)"
                                        : std::string("duplicate of an earlier category (that one answers)"));
    return;
  }
  // Recorded before the test for an empty template, so that a later duplicate can still point to
  // this category. If the key is there already, the newer place replaces the older.
  Answering.insert_or_assign(Key, at);
  if (category.Template.empty()) {
    Report(at, "empty template: the category is stored but never answers");
    return;
  }
  const TPathShape shape = ShapeOf(category.Path);
  if (!shape.Aiml2Wildcard.empty()) Trap(tpAiml2Wildcard, at, shape.Aiml2Wildcard);
  ReadTemplate(category.Template, category.TemplateAt, shape.Wildcards);
}

// Follows two things in one scan: the open elements, for the traps on nesting, and the open srais,
// whose sentences Finish will match. The wildcard counts are those of the category's own path.
void TKnowledgeChecker::ReadTemplate(std::string_view templ, const char* templateAt,
                                     const int (&wildcards)[3]) {
  const int file = static_cast<int>(Files.size()) - 1;
  // The scanner is reused for each template, so the encoding left from an earlier scan is cleared
  // before the text is opened.
  TemplateScanner.ActiveEncoding.clear();
  TemplateScanner.OpenText(templ);
  TemplateScanner.BeginScan();
  TLineCursor lines;
  // The template is scanned in a buffer of its own, where FileLines can't place a pointer. This
  // second cursor counts there, starting from the line on which the template begins in the file.
  lines.Reset(TemplateScanner.Buffer(), TemplateScanner.BufferEnd(), FileLines.LineOf(templateAt));
  const auto lineOf = [&](const char* at) { return TLocation{file, lines.LineOf(at)}; };
  OpenSrais.clear();
  // The elements open, which their end tags close; tags no element registers are copied as text.
  std::vector<std::pair<std::string, const char*>> open;
  bool readsStarOrder = false;
  while (TemplateScanner.NextPart()) {
    const std::string& name = TemplateScanner.PartName;
    // "li" counts as registered without asking the factory, so it takes part in the nesting checks
    // and is never listed as an unknown tag.
    const bool registered = name == "li" || ElementFactory->ElementFor(name) != Fallback;
    if (TemplateScanner.PartKind == pkStartTag || TemplateScanner.PartKind == pkEmptyTag) {
      const std::string_view tag(
          TemplateScanner.PartStart,
          static_cast<std::size_t>(TemplateScanner.PartEnd + 1 - TemplateScanner.PartStart));
      // A tag no element registers is copied as it is written, unquoted values and all.
      if (const std::string_view value = registered ? UnquotedAttribute(tag) : std::string_view();
          !value.empty())
        Trap(tpUnquotedValue, lineOf(TemplateScanner.PartStart), value);
      if (name == "category") Trap(tpCategoryInside, lineOf(TemplateScanner.PartStart), name);
      const int section = CaptureSection(TemplateScanner);
      const std::string_view index = AttrView(TemplateScanner.Attributes, "index");
      // A bot that names its star order was written for it.
      if (section >= 0 && wildcards[section] >= 2 && !readsStarOrder && !BotLoader->StarOrderNamed()) {
        // One such trap for each template is enough: two <star/> tags under "* LIKES *" count
        // once.
        readsStarOrder = true;
        Trap(tpStarOrder, lineOf(TemplateScanner.PartStart),
             "<" + name + (index.empty() ? "" : " index=\"" + std::string(index) + "\"") + "/>");
      }
      if (TemplateScanner.PartKind == pkStartTag && registered && !TakesNoContents(name))
        open.emplace_back(name, TemplateScanner.PartStart);
    } else if (TemplateScanner.PartKind == pkEndTag && registered && !TakesNoContents(name)) {
      // Searches from the innermost open element outwards, so an end tag closes the nearest
      // element of its name.
      auto it = std::find_if(open.rbegin(), open.rend(),
                             [&](const auto& o) { return SameText1251(o.first, name); });
      if (it == open.rend()) {
        Trap(tpStrayEndTag, lineOf(TemplateScanner.PartStart), name);
      } else {
        // Whatever was opened inside the matched element is still open and so was never closed. In
        // <random><li>a</random> the end tag matches random, and li is the trap.
        for (auto inner = open.rbegin(); inner != it; ++inner)
          Trap(tpUnclosedTag, lineOf(inner->second), inner->first);
        // The base of a reverse iterator points one past its element, hence the step back. The
        // matched element goes, with all that was opened inside it.
        open.erase(std::prev(it.base()), open.end());
      }
    }
    switch (TemplateScanner.PartKind) {
      case pkStartTag:
      case pkEmptyTag:
        // A tag inside an srai makes its sentence depend on the conversation, so it can't be
        // matched ahead of time. This comes before the push below: a nested srai then marks the
        // one around it and not itself.
        if (!OpenSrais.empty()) OpenSrais.back().Plain = false;
        if (!name.empty() && name != "li" && ElementFactory->ElementFor(name) == Fallback) {
          // The index maps a tag's name to its entry in UnknownTags. Both last over all files, so
          // each name is listed once, at its first place, with a total count.
          const auto [known, added] = UnknownIndex.try_emplace(name, UnknownTags.size());
          if (added) UnknownTags.push_back({name, lineOf(TemplateScanner.PartStart), 0});
          ++UnknownTags[known->second].Count;
        }
        if (TemplateScanner.PartKind == pkStartTag && SameText1251(name, "srai"))
          OpenSrais.push_back({TemplateScanner.PartStart, {}, true});
        break;
      case pkEndTag:
        if (SameText1251(name, "srai") && !OpenSrais.empty()) {
          // Moved out before the pop, which destroys the entry.
          TOpenSrai srai = std::move(OpenSrais.back());
          OpenSrais.pop_back();
          std::string sentence = TrimSpaces(srai.Sentence);
          // Placed at the start tag, which lies behind the cursor by now; the cursor counts back
          // to it.
          if (srai.Plain && !sentence.empty()) Srais.push_back({lineOf(srai.At), std::move(sentence)});
        }
        break;
      case pkText:
        // Text goes to the innermost open srai only. The ones around it have lost Plain already,
        // so their missing words don't matter.
        if (!OpenSrais.empty()) OpenSrais.back().Sentence += ContentText(TemplateScanner);
        break;
      default:
        break;
    }
  }
  // Elements still open when the template ends were never closed either.
  for (const auto& [name, at] : open) Trap(tpUnclosedTag, lineOf(at), name);
  TemplateScanner.CloseScan();
}

void TKnowledgeChecker::CategoryDropped(TDropReason reason, const TCategory& category,
                                        const TXmlParser& scanner) {
  ++Dropped;
  const TLocation at = Here(category.At);
  switch (reason) {
    case drPatternPart:
    case drThatPart: {
      // The refused part may lie outside the file's buffer, where the cursor has no line for it;
      // the message then points to the category.
      const bool inBuffer = Within(scanner.PartStart, FileLines.Begin, FileLines.End);
      Report(inBuffer ? Here(scanner.PartStart) : at, "category dropped: " + PartText(scanner) +
                                                          " inside the " +
                                                          (reason == drPatternPart ? "pattern" : "that"));
      break;
    }
    case drBotProperty: {
      const std::string name = AttrValue(scanner.Attributes, "name");
      Report(Within(scanner.PartStart, FileLines.Begin, FileLines.End) ? Here(scanner.PartStart) : at,
             name.empty() ? std::string("category dropped: <bot/> without a name inside the pattern")
                          : "category dropped: the bot property \"" + name + "\" is not set");
      break;
    }
    case drNoPattern:
      Report(at, "category dropped: it has no pattern, nothing was inserted");
      break;
    case drNoTemplate:
      Report(at, "category dropped: it has no template, nothing was inserted");
      break;
    case drTemplateUnended:
      Report(Within(category.TemplateAt, FileLines.Begin, FileLines.End) ? Here(category.TemplateAt) : at,
             "category dropped: the template never ends (no </template> before the end of the file)");
      break;
    case drTemplateInEntity:
      Report(at, "category dropped: the template begins or ends inside an entity's replacement text");
      break;
  }
}

void TKnowledgeChecker::CategoryOutsideAiml(const char* at) {
  // A category ignored here counts as dropped and so makes Finish return 1.
  ++Dropped;
  Report(Here(at), "category outside any aiml element, ignored");
}

void TKnowledgeChecker::CategoryUnended(const char* at) {
  // Only reports; the count of dropped categories is left to the other calls.
  Report(Here(at), "the file ends inside this category");
}

void TKnowledgeChecker::UnresolvedReference(const char* at, std::string_view name, bool inThat) {
  Report(Here(at), "unresolved entity reference &" + std::string(name) + "; in the " +
                       (inThat ? "that" : "pattern") + ", read as \"" + std::string(name) + "\"");
}

// Srais are matched only now because their target may stand in a file loaded after the one that
// holds them.
int TKnowledgeChecker::Finish() {
  for (const TSrai& srai : Srais) {
    // The real that and topic are known only in a conversation, so "*" stands for both. A sentence
    // reported here may still be answered by a category with a that or topic of its own.
    const auto match = PatternMatcher->Match(srai.Sentence, "*", "*");
    if (match->Template.empty()) {
      Report(srai.At, "srai \"" + srai.Sentence + "\" matches no category (with that and topic \"*\")");
    } else if (IsCatchAll(match->Pattern)) {
      Report(srai.At, "srai \"" + srai.Sentence + "\" reaches only the catch-all \"" + match->Pattern + "\"");
    }
  }
  for (const TUnknownTag& tag : UnknownTags) {
    Report(tag.First, "no element is registered for the template tag <" + tag.Name + "> (" +
                          std::to_string(tag.Count) + (tag.Count == 1 ? " time)" : " times)"));
  }
  const std::string summary = "files: " + std::to_string(Files.size()) +
                              ", categories stored: " + std::to_string(PatternMatcher->Count()) +
                              ", dropped: " + std::to_string(Dropped) +
                              ", duplicates: " + std::to_string(Duplicates) +
                              ", traps: " + std::to_string(Traps) + "\n";
  std::fputs(summary.c_str(), Out);
  std::fflush(Out);
  // Dropped categories, duplicates and missing files or masks give 1. Traps, encoding messages,
  // unmatched srais and unknown tags are printed but leave the result at 0.
  return Dropped == 0 && Duplicates == 0 && !Missing ? 0 : 1;
}
