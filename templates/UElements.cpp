/*
 * Evaluates the tags of a template, one class for each behaviour. Process is called with the
 * scanner standing on a tag that leads to the class; it sets the output and leaves the scanner on
 * the last part it consumed, from where the caller's walk goes on. Elements that need their
 * contents evaluated hand them to ProcessContents or ProcessContentsUntil, which dispatch the
 * nested tags back to these classes. Whatever an element neither evaluates nor passes over is
 * evaluated by the caller's walk as if it followed the tag. The classes hold no data: variables
 * live in Memory, and the limits of a reply are counted by the template processor.
 */
#include "templates/UElements.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

#include "engine/UClock.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "markup/UCursor.h"
#include "markup/UStrings.h"
#include "markup/UXmlParser.h"
#include "templates/UTemplateProcessor.h"

namespace {

constexpr int kInputSection = 0;
constexpr int kThatSection = 1;
constexpr int kTopicSection = 2;

// Capture `index` of a section, counted in the bot's star order: from the rightmost wildcard, as
// TMatch::GetStar counts, or from the leftmost.
std::string StarInOrder(const TMatch& match, int section, int index) {
  const int count = match.StarCount(section);
  // With three captures and leftmost order, index 1 becomes 3 and index 3 becomes 1. An index
  // outside 1 to count is not mirrored and reaches GetStar as written.
  if (PatternMatcher->LeftmostStars() && index >= 1 && index <= count) index = count - index + 1;
  return match.GetStar(section, index);
}

[[noreturn]] void NotAnInteger(std::string_view text) {
  throw TConversionError("'" + std::string(text) + "' is not a valid integer value");
}

// Returns -1 for a character that is no digit in the base, so letters are refused in decimal
// numbers.
int DigitValue(char c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The process-wide generator of the random element, seeded once from the clock.
std::mt19937& Generator() {
  static std::mt19937 generator;
  return generator;
}

// The positions of the items of a random element, emptied; kept for the thread's later calls so that
// collecting them does not allocate. A random inside the chosen item collects into it again, once the
// choice is made.
std::vector<const char*>& EmptyItems() {
  thread_local std::vector<const char*> items;
  items.clear();
  return items;
}

// Passes over the contents of a start tag unevaluated, up to its matching end tag (nested tags of
// its name counted). An empty tag has none, and a stray end tag stays where it is.
void PassOverContents(TXmlParser& scanner) {
  if (scanner.PartKind == pkStartTag) SkipElement(scanner);
}

// Moves the scanner to the next end tag named exactly name, nested tags not counted, or to the end.
void SkipPastEndTag(TXmlParser& scanner, std::string_view name) {
  // Stops on the end tag itself, so the caller's next NextPart goes on right after it. The name is
  // compared after each move of the scanner, so it must not be a view that a move invalidates;
  // callers pass a KeptName.
  while (scanner.NextPart()) {
    if (scanner.PartKind == pkEndTag && SameName(scanner.Name(), name)) return;
  }
}

// An item without attributes is the default and is taken wherever it stands, so items after it are
// never reached. With exactly two attributes the item is tested on the variable it names itself;
// if that fails, its value may still equal that of the condition's own variable. This last
// comparison is exact and counts only when the condition has a name.
bool ItemChosen(const TXmlParser& scanner, bool named, const std::string& current) {
  if (scanner.AttrCount() == 0) return true;
  const std::string_view value = scanner.Attr("value");
  if (scanner.AttrCount() == 2 && Memory->VarEquals(scanner.Attr("name"), value)) return true;
  return named && current == value;
}

}  // namespace

// Reads spaces, sign, base prefix and digits in that order: " -12" gives -12, "$1F" gives 31 and
// "-0x10" gives -16, while "12 " is refused for its trailing space.
int ConvertIndex(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  int base = 10;
  if (at < text.size() && text[at] == '$') {
    base = 16;
    ++at;
  } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
    base = 16;
    at += 2;
  }
  // Reached with no digits left for "", "-", "$" and "0x"; without this test they would read as 0.
  if (at == text.size()) NotAnInteger(text);
  // This is 2147483648, one above the largest int, because the smallest int has that magnitude.
  // Testing after every digit also keeps the sum from overflowing: a value of at most 2^31 times
  // 16 plus 15 fits easily into 64 bits.
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t value = 0;
  for (; at < text.size(); ++at) {
    const int digit = DigitValue(text[at], base);
    if (digit < 0) NotAnInteger(text);
    value = value * base + digit;
    if (value > kLimit) NotAnInteger(text);
  }
  // "-2147483648" passes and "2147483648" is refused, as only the negative one fits an int.
  if (!negative && value == kLimit) NotAnInteger(text);
  return static_cast<int>(negative ? -value : value);
}

void TDefaultElement::RegisterNames(TElementFactory& registry) {
  registry.SetDefaultElement(this);
}

void TDefaultElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  // PartEnd points at the last character of the tag, so one is added to include it. The scanner
  // does not move: the contents of an unknown tag are evaluated by the caller's walk, and its end
  // tag is copied by a call of its own.
  out.assign(scanner.PartStart, scanner.PartEnd + 1);
}

void TxStarElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("star", this);
  registry.RegisterElement("thatstar", this);
  registry.RegisterElement("topicstar", this);
}

void TxStarElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  // The start tag has already yielded the capture and left its contents to the caller's walk, so
  // «<star></star>» would otherwise give the capture twice.
  if (scanner.PartKind == pkEndTag) {
    out.clear();
    return;
  }
  int section = kInputSection;
  if (SameText1251(scanner.Name(), "thatstar")) section = kThatSection;
  if (SameText1251(scanner.Name(), "topicstar")) section = kTopicSection;
  const std::string_view index = scanner.Attr("index");
  // A missing or empty index means 1; any other text that is no integer makes ConvertIndex throw,
  // which ends the evaluation.
  out = TrimSpaces(StarInOrder(match, section, index.empty() ? 1 : ConvertIndex(index)));
}

void TGetElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("get", this);
}

void TGetElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  Memory->ReadVar(scanner.Attr("name"), 0, out);
  if (scanner.PartKind != pkStartTag) return;
  // The emptiness of the value decides, so a variable set to nothing gets the contents as its
  // default too. When there is a value, the contents are passed over and their effects, such as a
  // nested set, do not take place.
  if (out.empty()) {
    ProcessContents(match, scanner, out);
  } else {
    std::string keep;
    SkipPastEndTag(scanner, scanner.KeptName(keep));
  }
}

void TSetElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("set", this);
}

void TSetElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  std::string keep;
  // The name is needed after the contents have moved the scanner off this tag, so it is fetched
  // with storage that lives until WriteVar.
  const std::string_view name = scanner.KeptAttr("name", keep);
  const std::size_t leftOut = PiecesLeftOut();
  ProcessContents(match, scanner, out);
  TrimAndPackInPlace(out);
  // The counter grows when a piece is dropped for the reply's size or because replies were
  // stopped, so an unchanged count lets the value be stored. Otherwise the old value stays, though
  // the shortened text is still yielded. An empty tag has no contents and stores an empty value.
  if (PiecesLeftOut() == leftOut) Memory->WriteVar(name, out);
}

void TBotElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("bot", this);
}

void TBotElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  Memory->ReadProperty(scanner.Attr("name"), out);
}

void TThinkElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("think", this);
}

void TThinkElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  ProcessContents(match, scanner, out);
  // Cleared only after evaluation, so that a set or learn inside has run. The discarded text has
  // still counted towards kMaxReplyText.
  out.clear();
}

void TSraiElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("srai", this);
}

void TSraiElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  ProcessContents(match, scanner, out);
  // Tested after evaluation, so contents that yield nothing, such as a lone think, fall back to
  // the capture just as an empty tag does.
  if (out.empty()) out = StarInOrder(match, kInputSection, 1);
  // The string goes in as the sentence to match and comes back as the reply, or empty when a bound
  // of the reply forbids the call.
  ReplyTo(match, out);
}

void TSrElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("sr", this);
}

void TSrElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  out = StarInOrder(match, kInputSection, 1);
  ReplyTo(match, out);
  if (scanner.PartKind != pkStartTag) return;
  std::string keep;
  SkipPastEndTag(scanner, scanner.KeptName(keep));
}

void TRandomElement::RegisterNames(TElementFactory& registry) {
  // Each registry created registers its own random element; the flag keeps a later one from
  // reseeding the shared generator in the middle of its sequence.
  static std::once_flag seeded;
  std::call_once(seeded, [] {
    Generator().seed(
        static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()));
  });
  registry.RegisterElement("random", this);
}

// Collects the items' positions in one pass (each item passed over up to its matching end tag,
// nested "li" start tags counted), then moves the scanner back into the chosen item, evaluates it
// as the contents of the current part (none when the text ended on an empty tag, which then stays
// the current part), and puts the scanner back after the element's end tag.
void TRandomElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  out.clear();
  if (scanner.PartKind == pkEmptyTag) return;
  std::string keep;
  const std::string_view name = scanner.KeptName(keep);
  std::vector<const char*>& items = EmptyItems();
  const std::size_t parts = CollectItems(name, "li", scanner, items);
  if (items.empty() || !CollectedWithinBound(match, parts)) return;
  // Both ends of the range are included: three items give 0 to 2. The empty case has returned
  // above, as size() - 1 would wrap around.
  std::uniform_int_distribution<std::size_t> pick(0, items.size() - 1);
  // Must be taken before PartEnd is changed, since it holds the place after the whole element to
  // which the scanner returns.
  const TXmlParser::TPlace resume = scanner.Place();
  // The scanner goes on from PartEnd, so setting it moves the scanner. The position is read before
  // the item is evaluated, because a random inside it empties and refills the same vector.
  scanner.PartEnd = items[pick(Generator())];
  if (scanner.PartKind != pkEmptyTag) ProcessContentsUntil(match, scanner, "li", out);
  scanner.GoOnFrom(resume);
}

void TConditionElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("condition", this);
}

void TConditionElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  const std::string name(scanner.Attr("name"));
  const std::string value(scanner.Attr("value"));
  // With a value the whole contents depend on one test and "li" items get no special treatment;
  // without one, the items are examined below.
  if (!value.empty()) {
    if (!name.empty() && Memory->VarEquals(name, value)) {
      ProcessContents(match, scanner, out);
    } else {
      out.clear();
      SkipElement(scanner);
    }
    return;
  }
  out.clear();
  if (scanner.PartKind == pkEmptyTag) return;
  const std::string own(scanner.Name());
  const std::string current = name.empty() ? std::string() : Memory->GetVar(name);
  while (scanner.NextPart()) {
    const TPartKind kind = scanner.PartKind;
    if (kind == pkEndTag && scanner.Name() == own) return;
    if ((kind == pkStartTag || kind == pkEmptyTag) && scanner.Name() == "li") {
      // The first item that fits wins. For a current value of "b" and items "a", "b" and one
      // without attributes, the first is skipped, the second evaluated, and the third passed over
      // by SkipTo without being evaluated. Text between items is never yielded.
      if (ItemChosen(scanner, !name.empty(), current)) {
        ProcessContents(match, scanner, out);
        SkipTo(own, scanner);
        return;
      }
      SkipElement(scanner);
    }
  }
}

void TCaseElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("uppercase", this);
  registry.RegisterElement("lowercase", this);
  registry.RegisterElement("formal", this);
  registry.RegisterElement("sentence", this);
}

void TCaseElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  // Copied because evaluating the contents moves the scanner away from this tag.
  const std::string name(scanner.Name());
  ProcessContents(match, scanner, out);
  // Packing comes first because formal finds the start of a word by the space before it.
  out = PackSpaces(out, true);
  if (name == "uppercase") {
    out = UpperCase1251(out);
  } else if (name == "lowercase") {
    out = LowerCase1251(out);
  } else if (name == "formal") {
    for (std::size_t i = 0; i < out.size(); ++i) {
      // Raises first letters and leaves the others alone: "jOHN smith" becomes "JOHN Smith".
      if (i == 0 || out[i - 1] == ' ') out[i] = UpCase1251(out[i]);
    }
  } else if (name == "sentence" && !out.empty()) {
    // Raises only the first character of the contents, not of every sentence: "hello. bye" becomes
    // "Hello. bye".
    out[0] = UpCase1251(out[0]);
  }
}

void TBrElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("br", this);
}

void TBrElement::Process(const TMatch&, TXmlParser&, std::string& out) {
  out.assign(1, ' ');
}

void TThatElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("that", this);
  registry.RegisterElement("justbeforethat", this);
  registry.RegisterElement("botsaid", this);
}

void TThatElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  static const TMemory::TVarName kThat("that"), kJustBeforeThat("that", 1);
  if (scanner.AttrCount() > 0) {
    out.clear();
  } else if (SameText1251(scanner.Name(), "justbeforethat")) {
    Memory->ReadVar(kJustBeforeThat, out);
  } else {
    Memory->ReadVar(kThat, out);
  }
  // Comes last, since passing over the contents moves the scanner and the name and attributes
  // tested above belong to the start tag.
  PassOverContents(scanner);
}

void TInputElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("input", this);
  registry.RegisterElement("justthat", this);
  registry.RegisterElement("beforethat", this);
}

void TInputElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  static const TMemory::TVarName kInput("input"), kJustThat("input", 1), kBeforeThat("input", 2);
  // Name and index are copied because the contents are passed over before either is used.
  const std::string name(scanner.Name());
  const std::string index(scanner.Attr("index"));
  PassOverContents(scanner);
  if (SameText1251(name, "justthat")) {
    Memory->ReadVar(kJustThat, out);
  } else if (SameText1251(name, "beforethat")) {
    Memory->ReadVar(kBeforeThat, out);
  } else if (index.empty()) {
    Memory->ReadVar(kInput, out);
  } else {
    // Index n reads history index n - 1, wrapping around below the smallest int; an index of 0 or
    // below reads a key that only a loaded variables file can hold.
    const int n = ConvertIndex(index);
    // Index 1 reads history index 0, the same line as a plain input, and index 2 reads the line of
    // justthat. The subtraction is done unsigned because taking 1 from the smallest int would
    // overflow as a signed operation.
    Memory->ReadVar("input", static_cast<int>(static_cast<unsigned>(n) - 1u), out);
  }
}

void TVersionElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("version", this);
  registry.RegisterElement("getversion", this);
}

void TVersionElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out = "Quorvel v1.3";
  PassOverContents(scanner);
}

void TidElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("id", this);
  registry.RegisterElement("get_ip", this);
}

void TidElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out = "0";
  PassOverContents(scanner);
}

void TSizeElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("size", this);
  registry.RegisterElement("getsize", this);
}

void TSizeElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out = std::to_string(PatternMatcher->Count());
  PassOverContents(scanner);
}

void TDateElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("date", this);
}

void TDateElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  const std::string_view format = scanner.Attr("format");
  // The text is built before the contents are passed over, while the format is still that of the
  // current tag.
  out = format.empty() ? LongTimeText(std::time(nullptr)) : FormattedTimeText(std::time(nullptr), format);
  PassOverContents(scanner);
}

void TGossipElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("gossip", this);
}

void TGossipElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  ProcessContents(match, scanner, out);
  // The line logged is the text yielded, without the trimming and packing that set applies.
  AppendLine("gossip.log", out);
}

void TSubstElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("person", this);
  registry.RegisterElement("person2", this);
  registry.RegisterElement("gender", this);
}

void TSubstElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  // For a start tag nothing is yielded and the scanner stays, so the caller's walk evaluates the
  // contents in place; the end tag then comes here as well and must also yield nothing.
  if (scanner.PartKind == pkEmptyTag) {
    out = StarInOrder(match, kInputSection, 1);
  } else {
    out.clear();
  }
}

void TJScriptElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("javascript", this);
}

void TJScriptElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out.assign(scanner.Attr("alt"));
  PassOverContents(scanner);
}

void TSystemElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("system", this);
}

void TSystemElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out.assign(scanner.Attr("alt"));
  // Passing over the contents only when there is an "alt" text makes the two alternatives: either
  // the text replaces them or the caller's walk evaluates them.
  if (!out.empty()) PassOverContents(scanner);
}

void TforgetElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("forget", this);
}

void TforgetElement::Process(const TMatch&, TXmlParser& scanner, std::string& out) {
  out.clear();
  PassOverContents(scanner);
  // Takes effect at once: a get later in the same template finds the variables removed, while a
  // set after this tag is kept. A set inside the element never runs, as its contents are passed
  // over.
  Memory->ClearVars();
}

void TLearnElement::RegisterNames(TElementFactory& registry) {
  registry.RegisterElement("learn", this);
}

void TLearnElement::Process(const TMatch& match, TXmlParser& scanner, std::string& out) {
  out.clear();
  if (scanner.PartKind == pkEmptyTag) return;
  const std::size_t leftOut = PiecesLeftOut();
  ProcessContents(match, scanner, out);
  // The same test as in set: a mask cut short could match other files than the one written. The
  // mask is yielded either way, and all learn elements of a reply draw on one loading budget.
  if (PiecesLeftOut() == leftOut) Learn(match, out);
}
