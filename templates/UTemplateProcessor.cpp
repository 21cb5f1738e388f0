#include "templates/UTemplateProcessor.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "logging/ULogging.h"
#include "markup/UCursor.h"
#include "markup/UStrings.h"
#include "markup/UXmlParser.h"
#include "templates/UElementFactory.h"

std::unique_ptr<TTemplateProcessor> TemplateProcessor;

namespace {

// What one reply has used so far. Replies nest only through srai and sr, on the thread that
// evaluates them, so the state is per thread and reset by the outermost Process call.
struct TReplyState {
  int Processes = 0;
  int Nesting = 0;
  int SraiDepth = 0;
  int SraiCalls = 0;
  std::size_t Built = 0;
  std::size_t Collected = 0;
  bool BoundLogged = false;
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

// Hashes a template by its length and its first and last kEdge bytes, so that a lookup costs the same
// whatever the template's length: long templates are told apart by their ends in practice, and the
// full comparison of the texts settles the rest.
struct TTemplateHash {
  static constexpr std::size_t kEdge = 64;
  std::size_t operator()(std::string_view text) const noexcept {
    const std::hash<std::string_view> hash;
    if (text.size() <= 2 * kEdge) return hash(text);
    return hash(text.substr(0, kEdge)) ^ (hash(text.substr(text.size() - kEdge)) * 31 + text.size());
  }
};

// Templates already read, by their text, on the thread that evaluates them: each is read once and its
// record replayed at every later evaluation. Past kMaxScannedBytes every record is dropped, between
// two replies only, since during one the scanners of the evaluations still open walk them.
class TScannedTemplates {
 public:
  // Records are kept for templates up to this size; longer ones are read at every evaluation.
  static constexpr std::size_t kMaxScannedTemplate = 64 * 1024;
  // Bytes of records kept; a long session touches a few thousand templates of a few hundred bytes.
  static constexpr std::size_t kMaxScannedBytes = 4 * 1024 * 1024;

  // The record of the template (read now when it is new); nullptr when it is read at every evaluation.
  const TScannedText* Find(std::string_view templ) {
    if (const auto it = Records.find(templ); it != Records.end()) return it->second.get();
    if (templ.size() > kMaxScannedTemplate) return nullptr;
    std::unique_ptr<const TScannedText> record = TScannedText::Scan(templ);
    if (!record) return nullptr;
    const TScannedText* found = record.get();
    Bytes += record->Size();
    const std::string_view key = record->Source();
    Records.emplace(key, std::move(record));
    return found;
  }

  // Drops every record once they hold more than kMaxScannedBytes; only when no evaluation is open.
  void Bound() {
    if (Bytes <= kMaxScannedBytes) return;
    Records.clear();
    Bytes = 0;
  }

 private:
  // Keyed by views of the records' own texts.
  std::unordered_map<std::string_view, std::unique_ptr<const TScannedText>, TTemplateHash> Records;
  std::size_t Bytes = 0;
};

thread_local TScannedTemplates ScannedTemplates;

// The scanner of the Process call open at that level of nesting (0: the outermost), kept for the
// thread's later replies so that its buffers and attribute nodes are reused.
TXmlParser& ScannerAt(int level) {
  thread_local std::vector<std::unique_ptr<TXmlParser>> scanners;
  while (static_cast<int>(scanners.size()) <= level) scanners.push_back(std::make_unique<TXmlParser>());
  return *scanners[level];
}

// One part of a template: tags go to their elements, text is added, everything else adds nothing.
// The same piece is handed to every element, which must set it.
void Dispatch(const TMatch& match, TXmlParser& scanner, std::string& piece, std::string& result) {
  const std::size_t before = result.size();
  switch (scanner.PartKind) {
    case pkStartTag:
    case pkEmptyTag:
    case pkEndTag:
      if (TTemplateElement* element = ElementFactory->ElementFor(scanner.PartName)) {
        element->Process(match, scanner, piece);
        result += piece;
      }
      break;
    case pkText:
      AppendContentText(scanner, result);
      break;
    default:
      break;
  }
  Reply.Built += result.size() - before;
}

// Every part of a scanner just begun, dispatched.
std::string DispatchAll(const TMatch& match, TXmlParser& scanner) {
  std::string result;
  std::string piece;
  while (scanner.NextPart()) Dispatch(match, scanner, piece, result);
  return result;
}

// Packs every run of TAB, LF, CR and space into one space and removes every character up to code
// 32 from both ends, in place. Compacting never changes whether text[i - 1] is whitespace.
void PackAndTrim(std::string& text) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!IsXmlSpace(text[i])) {
      text[kept++] = text[i];
    } else if (i == 0 || !IsXmlSpace(text[i - 1])) {
      text[kept++] = ' ';
    }
  }
  text.resize(kept);
  const std::string_view trimmed = TrimControls(text);
  const std::size_t begin = trimmed.data() - text.data();
  text.resize(begin + trimmed.size());
  text.erase(0, begin);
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

void ReportBound(const TMatch& caller, std::string_view element, std::string_view reason) {
  if (Reply.BoundLogged) return;
  Reply.BoundLogged = true;
  if (Log) {
    Log->Log("template", std::string(element) + " yields nothing in the category " + caller.Pattern + ": " +
                             std::string(reason));
  }
}

}  // namespace

std::string TTemplateProcessor::Process(const TMatch& match) {
  if (match.Template.empty()) return {};
  if (Reply.Processes == 0) {
    Reply = TReplyState();
    ScannedTemplates.Bound();
  }
  TCounterScope process(Reply.Processes);
  TCounterScope nesting(Reply.Nesting);
  Reply.Built += match.Template.size();
  std::string result;
  if (const TScannedText* scanned = ScannedTemplates.Find(match.Template)) {
    TXmlParser& scanner = ScannerAt(Reply.Processes - 1);
    scanner.OpenScanned(*scanned);
    scanner.BeginScan();
    result = DispatchAll(match, scanner);
  } else {
    TXmlParser scanner;
    scanner.OpenText(match.Template);
    scanner.BeginScan();
    result = DispatchAll(match, scanner);
  }
  PackAndTrim(result);
  return result;
}

std::string ProcessContents(const TMatch& match, TXmlParser& scanner) {
  if (scanner.PartKind == pkEmptyTag) return {};
  return ProcessContentsUntil(match, scanner, scanner.PartName);
}

std::string ProcessContentsUntil(const TMatch& match, TXmlParser& scanner, std::string_view endName) {
  const std::string name(endName);
  TCounterScope nesting(Reply.Nesting);
  if (Reply.Nesting > kMaxNesting) {
    SkipTo(name, scanner);
    return {};
  }
  std::string result;
  std::string piece;
  while (scanner.NextPart()) {
    if (scanner.PartKind == pkEndTag && scanner.PartName == name) break;
    Dispatch(match, scanner, piece, result);
  }
  return result;
}

std::string ReplyTo(const TMatch& caller, const std::string& sentence) {
  if (const std::string bound = SraiBound(sentence.size()); !bound.empty()) {
    ReportBound(caller, "srai/sr", bound);
    return {};
  }
  ++Reply.SraiCalls;
  Reply.Built += sentence.size();
  std::unique_ptr<TMatch> match = PatternMatcher->MatchInput(sentence);
  if (Reply.Built + match->Template.size() > kMaxReplyText) {
    ReportBound(caller, "srai/sr", "reply longer than " + std::to_string(kMaxReplyText) + " characters");
    return {};
  }
  TCounterScope depth(Reply.SraiDepth);
  return TemplateProcessor->Process(*match);
}

bool CollectedWithinBound(const TMatch& caller, std::size_t parts) {
  Reply.Collected += parts;
  if (Reply.Collected <= kMaxCollectedParts) return true;
  ReportBound(caller, "random",
              "more than " + std::to_string(kMaxCollectedParts) + " parts collected in one reply");
  return false;
}
