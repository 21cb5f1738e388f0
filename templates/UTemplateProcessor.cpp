#include "templates/UTemplateProcessor.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "loading/UAIMLLoader.h"
#include "logging/ULogging.h"
#include "markup/UCursor.h"
#include "markup/UStrings.h"
#include "markup/UXmlParser.h"
#include "templates/UElementFactory.h"

std::unique_ptr<TTemplateProcessor> TemplateProcessor;

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "StopReplies is called from signal handlers");
std::atomic<bool> Stopped{false};

// What one reply has used so far. Replies nest only through srai and sr, on the thread that
// evaluates them, so the state is per thread and reset by the outermost Process call.
struct TReplyState {
  int Processes = 0;
  int Nesting = 0;
  int SraiDepth = 0;
  int SraiCalls = 0;
  std::size_t Built = 0;
  std::size_t Collected = 0;
  TLoadBudget Learning{kMaxLearnedFiles, kMaxLearnedCategories, &Stopped};
  std::size_t LeftOut = 0;
  bool BoundLogged = false;
  // The scanner of the innermost Process call and the elements of the template it replays (nullptr
  // while it reads a template that has no record).
  const TXmlParser* Scanner = nullptr;
  const std::vector<TTemplateElement*>* Elements = nullptr;
};

thread_local TReplyState Reply;

class TCounterScope {
 public:
  explicit TCounterScope(int& counter) : Counter(counter) { ++Counter; }
  ~TCounterScope() { --Counter; }
  TCounterScope(const TCounterScope&) = delete;
  TCounterScope& operator=(const TCounterScope&) = delete;

 private:
  int& Counter;
};

// A template read once: its record, and the element of each of its tags as the registry of the
// version noted binds them (kept apart from the record, which knows nothing of elements).
struct TScannedTemplate {
  std::unique_ptr<const TScannedText> Record;
  std::vector<TTemplateElement*> Elements;
  std::uint64_t ElementsVersion = 0;

  // The elements of the parts, bound again when the registry has changed since they were.
  const std::vector<TTemplateElement*>& ElementsOfParts() {
    if (ElementsVersion != ElementFactory->Version()) {
      Elements.assign(Record->PartCount(), nullptr);
      for (std::size_t i = 0; i < Elements.size(); ++i) {
        const TPartKind kind = Record->PartKindAt(i);
        if (kind == pkStartTag || kind == pkEmptyTag || kind == pkEndTag)
          Elements[i] = ElementFactory->ElementFor(Record->PartNameAt(i));
      }
      ElementsVersion = ElementFactory->Version();
    }
    return Elements;
  }
};

// Templates already read, on the thread that evaluates them: each is read once and its record replayed
// at every later evaluation. A template is found by where its text lies (a match's template is a view of
// the text the matcher keeps in place), and the record is used only when its text equals the template:
// a record of other text at that place is retired, and kept until the reply ends, as a scanner open
// during the reply may still walk it. Past kMaxScannedBytes every record is dropped, between two replies
// only, for the same reason.
class TScannedTemplates {
 public:
  // Records are kept for templates up to this size; longer ones are read at every evaluation.
  static constexpr std::size_t kMaxScannedTemplate = 64 * 1024;
  // Bytes of records kept; a long session touches a few thousand templates of a few hundred bytes.
  static constexpr std::size_t kMaxScannedBytes = 4 * 1024 * 1024;

  // The template read (now when it is new); nullptr when it is read at every evaluation.
  TScannedTemplate* Find(std::string_view templ) {
    const auto it = Records.find(templ.data());
    if (it != Records.end() && it->second->Record->Source() == templ) return it->second.get();
    if (templ.size() > kMaxScannedTemplate) return nullptr;
    std::unique_ptr<const TScannedText> record = TScannedText::Scan(templ);
    if (!record) return nullptr;
    Bytes += record->Size();
    auto scanned = std::make_unique<TScannedTemplate>();
    scanned->Record = std::move(record);
    TScannedTemplate* found = scanned.get();
    if (it != Records.end()) {
      Retired.push_back(std::move(it->second));
      it->second = std::move(scanned);
    } else {
      Records.emplace(templ.data(), std::move(scanned));
    }
    return found;
  }

  // Drops the retired records, and every record once they hold more than kMaxScannedBytes; only when
  // no evaluation is open.
  void Bound() {
    for (const auto& retired : Retired) Bytes -= retired->Record->Size();
    Retired.clear();
    if (Bytes <= kMaxScannedBytes) return;
    Records.clear();
    Bytes = 0;
  }

 private:
  // Keyed by the first character of the text recorded.
  std::unordered_map<const char*, std::unique_ptr<TScannedTemplate>> Records;
  std::vector<std::unique_ptr<TScannedTemplate>> Retired;
  std::size_t Bytes = 0;
};

thread_local TScannedTemplates ScannedTemplates;

// The scanner with which the Process call open at a level of nesting (0: the outermost) replays its
// template, kept for the thread's later replies so that its buffers and attribute nodes are reused.
TXmlParser& ScannerAt(int level) {
  thread_local std::vector<std::unique_ptr<TXmlParser>> scanners;
  while (static_cast<int>(scanners.size()) <= level) scanners.push_back(std::make_unique<TXmlParser>());
  return *scanners[level];
}

// Makes a Process call's scanner and elements the innermost ones while it is open.
class TInnermostScope {
 public:
  TInnermostScope(const TXmlParser& scanner, const std::vector<TTemplateElement*>* elements)
      : Scanner(Reply.Scanner), Elements(Reply.Elements) {
    Reply.Scanner = &scanner;
    Reply.Elements = elements;
  }
  ~TInnermostScope() {
    Reply.Scanner = Scanner;
    Reply.Elements = Elements;
  }
  TInnermostScope(const TInnermostScope&) = delete;
  TInnermostScope& operator=(const TInnermostScope&) = delete;

 private:
  const TXmlParser* Scanner;
  const std::vector<TTemplateElement*>* Elements;
};

// The element of the scanner's current tag: the one bound to its part of the record replayed, when
// the scanner is that of the innermost Process call and the part comes from its record.
TTemplateElement* ElementOf(const TXmlParser& scanner) {
  const std::size_t part = scanner.RecordedPart();
  if (Reply.Elements != nullptr && Reply.Scanner == &scanner && part < Reply.Elements->size())
    return (*Reply.Elements)[part];
  return ElementFactory->ElementFor(scanner.Name());
}

// Logs, once per reply, what an element did at a bound ("srai/sr yields nothing") and why.
void ReportBound(const TMatch& caller, std::string_view outcome, std::string_view reason) {
  if (Reply.BoundLogged) return;
  Reply.BoundLogged = true;
  if (Log) {
    Log->Log("template",
             std::string(outcome) + " in the category " + caller.Pattern + ": " + std::string(reason));
  }
}

// Whether size more characters of text fit into the reply's kMaxReplyText; when they do not, the
// piece of `element` is left out (logged once per reply).
bool FitsReplyText(const TMatch& caller, std::string_view element, std::size_t size) {
  if (Reply.Built + size <= kMaxReplyText) return true;
  ++Reply.LeftOut;
  ReportBound(caller, std::string(element) + " yields nothing",
              "reply longer than " + std::to_string(kMaxReplyText) + " characters");
  return false;
}

// One part of a template: tags go to their elements, text is added, everything else adds nothing;
// nothing at all once replies are stopped. The same piece is handed to every element, which must set it.
void Dispatch(const TMatch& match, TXmlParser& scanner, std::string& piece, std::string& result) {
  if (Stopped.load(std::memory_order_relaxed)) {
    ++Reply.LeftOut;
    return;
  }
  const std::size_t before = result.size();
  switch (scanner.PartKind) {
    case pkStartTag:
    case pkEmptyTag:
    case pkEndTag:
      if (TTemplateElement* element = ElementOf(scanner)) {
        element->Process(match, scanner, piece);
        // Many elements (think, and set within it) yield nothing.
        if (!piece.empty() && FitsReplyText(match, scanner.Name(), piece.size())) result += piece;
      }
      break;
    case pkText:
      AppendContentText(scanner, result);
      if (!FitsReplyText(match, "text", result.size() - before)) result.resize(before);
      break;
    default:
      break;
  }
  Reply.Built += result.size() - before;
  // Every account of Built is checked before it is made, srai's sentence and template included.
  assert(Reply.Built <= kMaxReplyText);
}

// The pieces that evaluations hand to their elements, kept for the thread's later replies so that
// evaluating parts does not allocate. Each is held by one evaluation at a time; pieces are kept apart
// so that one stays where it is while more are added.
struct TPiecePool {
  std::vector<std::unique_ptr<std::string>> Pieces;
  std::size_t Used = 0;
};

thread_local TPiecePool PiecePool;

// The piece of an evaluation while it is open: the next free one of the pool, given back at the end.
// One grown past kMaxKeptPiece is released then, so that a long reply does not keep its buffer.
class TPieceScope {
 public:
  static constexpr std::size_t kMaxKeptPiece = 64 * 1024;

  TPieceScope() {
    if (PiecePool.Used == PiecePool.Pieces.size())
      PiecePool.Pieces.push_back(std::make_unique<std::string>());
    Piece = PiecePool.Pieces[PiecePool.Used++].get();
  }
  ~TPieceScope() {
    --PiecePool.Used;
    if (Piece->capacity() > kMaxKeptPiece) std::string().swap(*Piece);
  }
  TPieceScope(const TPieceScope&) = delete;
  TPieceScope& operator=(const TPieceScope&) = delete;

  std::string& Get() { return *Piece; }

 private:
  std::string* Piece;
};

// One space between two outputs of a walk that only whitespace separates in the template text, which
// the scanner passes over: «<star index="2"/> <star/>» gives two words, not one.
class TGapSpace {
 public:
  // Before the current part is dispatched into out.
  void Before(const TXmlParser& scanner, const std::string& out) {
    Gap = Gap || PassedOverWhitespace(scanner);
    Size = out.size();
  }
  // After it: the space goes in before what it yielded, unless whitespace already stands there.
  void After(const TXmlParser& scanner, std::string& out) {
    assert(out.size() >= Size);
    if (out.size() > Size) {
      if (Gap && Size > 0 && !IsXmlSpace(out[Size - 1]) && !IsXmlSpace(out[Size])) {
        out.insert(Size, 1, ' ');
        ++Reply.Built;
      }
      Gap = false;
    }
    From = scanner.PartEnd + 1;
  }

 private:
  // Whether the walk reached the current part from the end of the part before over whitespace alone.
  bool PassedOverWhitespace(const TXmlParser& scanner) const {
    // The part may lie in another buffer (an entity's text): the pointers are ordered as std::less does.
    const std::less<const char*> before;
    const char* to = scanner.PartStart;
    if (From == nullptr || !before(From, to) || before(From, scanner.Buffer()) ||
        before(scanner.BufferEnd(), to))
      return false;
    return std::all_of(From, to, IsXmlSpace);
  }

  const char* From = nullptr;  // where the part before ended; nullptr before the first part
  std::size_t Size = 0;
  bool Gap = false;
};

// Every part of a scanner just begun, dispatched into result.
void DispatchAll(const TMatch& match, TXmlParser& scanner, std::string& result) {
  TPieceScope piece;
  TGapSpace gap;
  while (scanner.NextPart()) {
    gap.Before(scanner, result);
    Dispatch(match, scanner, piece.Get(), result);
    gap.After(scanner, result);
  }
}

// Why a srai or sr may not run now; empty when it may.
std::string SraiBound(std::size_t sentenceSize) {
  if (Reply.SraiDepth >= kMaxSraiDepth) return "nested " + std::to_string(kMaxSraiDepth) + " deep";
  if (Reply.SraiCalls >= kMaxSraiCalls) return std::to_string(kMaxSraiCalls) + " calls in one reply";
  if (Reply.Nesting >= kMaxNesting) return "markup nested " + std::to_string(kMaxNesting) + " deep";
  if (Reply.Built + sentenceSize > kMaxReplyText) {
    return "reply longer than " + std::to_string(kMaxReplyText) + " characters";
  }
  return {};
}

// Process, the reply written into `out` (its text replaced), so that a srai or sr builds the reply
// in its own output.
void Evaluate(const TMatch& match, std::string& out) {
  out.clear();
  if (match.Template.empty()) return;
  if (Reply.Processes == 0) {
    Reply = TReplyState();
    ScannedTemplates.Bound();
  }
  TCounterScope process(Reply.Processes);
  TCounterScope nesting(Reply.Nesting);
  // The templates that srai and sr reach count; the reply's own is the owner's, whatever its size.
  if (Reply.Processes > 1) Reply.Built += match.Template.size();
  if (TScannedTemplate* scanned = ScannedTemplates.Find(match.Template)) {
    TXmlParser& scanner = ScannerAt(Reply.Processes - 1);
    scanner.OpenScanned(*scanned->Record);
    scanner.LeaveTextsInRecord = true;
    scanner.BeginScan();
    const TInnermostScope innermost(scanner, &scanned->ElementsOfParts());
    DispatchAll(match, scanner, out);
  } else {
    TXmlParser scanner;
    scanner.OpenText(match.Template);
    scanner.BeginScan();
    const TInnermostScope innermost(scanner, nullptr);
    DispatchAll(match, scanner, out);
  }
  TrimControlsAndPackInPlace(out);
}

}  // namespace

std::string TTemplateProcessor::Process(const TMatch& match) {
  // Built in a piece, whose capacity serves the thread's later replies, and handed out at its size.
  TPieceScope reply;
  Evaluate(match, reply.Get());
  return reply.Get();
}

void TTemplateProcessor::Process(const TMatch& match, std::string& reply) {
  Evaluate(match, reply);
}

void ProcessContents(const TMatch& match, TXmlParser& scanner, std::string& out) {
  if (scanner.PartKind == pkEmptyTag) {
    out.clear();
    return;
  }
  std::string keep;
  ProcessContentsUntil(match, scanner, scanner.KeptName(keep), out);
}

void ProcessContentsUntil(const TMatch& match, TXmlParser& scanner, std::string_view endName,
                          std::string& out) {
  out.clear();
  TCounterScope nesting(Reply.Nesting);
  if (Reply.Nesting > kMaxNesting) {
    SkipTo(endName, scanner);
    return;
  }
  TPieceScope piece;
  TGapSpace gap;
  while (scanner.NextPart()) {
    if (scanner.PartKind == pkEndTag && SameName(scanner.Name(), endName)) break;
    gap.Before(scanner, out);
    Dispatch(match, scanner, piece.Get(), out);
    gap.After(scanner, out);
  }
}

void ReplyTo(const TMatch& caller, std::string& text) {
  if (const std::string bound = SraiBound(text.size()); !bound.empty()) {
    ReportBound(caller, "srai/sr yields nothing", bound);
    text.clear();
    return;
  }
  ++Reply.SraiCalls;
  Reply.Built += text.size();
  // One match per level of srai open at once, kept from reply to reply for its capture buffer: a
  // level's match stays as it is while its template, and every srai within it, is evaluated.
  thread_local std::vector<std::unique_ptr<TMatch>> levels;
  thread_local int open = 0;
  if (static_cast<std::size_t>(open) == levels.size()) levels.push_back(std::make_unique<TMatch>());
  TMatch& match = *levels[static_cast<std::size_t>(open)];
  PatternMatcher->MatchInput(text, match);
  if (Reply.Built + match.Template.size() > kMaxReplyText) {
    ReportBound(caller, "srai/sr yields nothing",
                "reply longer than " + std::to_string(kMaxReplyText) + " characters");
    text.clear();
    return;
  }
  TCounterScope depth(Reply.SraiDepth);
  TCounterScope level(open);
  Evaluate(match, text);
}

void Learn(const TMatch& caller, const std::string& mask) {
  if (!AIMLLoader) AIMLLoader = std::make_unique<TAIMLLoader>();
  if (AIMLLoader->LoadAIML(mask, std::stop_token(), Reply.Learning) ||
      Stopped.load(std::memory_order_relaxed))
    return;
  ReportBound(caller, "learn stops loading",
              "more than " + std::to_string(kMaxLearnedFiles) + " files or " +
                  std::to_string(kMaxLearnedCategories) + " categories learned in one reply");
}

std::size_t PiecesLeftOut() {
  return Reply.LeftOut;
}

void StopReplies() {
  Stopped.store(true, std::memory_order_relaxed);
}

void ResumeReplies() {
  Stopped.store(false, std::memory_order_relaxed);
}

bool RepliesStopped() {
  return Stopped.load(std::memory_order_relaxed);
}

bool CollectedWithinBound(const TMatch& caller, std::size_t parts) {
  Reply.Collected += parts;
  if (Reply.Collected <= kMaxCollectedParts) return true;
  ReportBound(caller, "random yields nothing",
              "more than " + std::to_string(kMaxCollectedParts) + " parts collected in one reply");
  return false;
}
