// Template evaluation: the processor that turns a match into a reply, and the routine with which an
// element evaluates its contents.
//
// Bounds of one reply (one outermost Process call and everything it evaluates):
// - Markup nesting: at most kMaxNesting evaluations of contents (and nested Process calls) are open
//   at once, so that deep markup cannot exhaust the stack. The contents of an element that would
//   open one more are passed over unevaluated (nested tags of its name counted) and yield nothing;
//   the evaluation around it goes on.
// - srai and sr: at most kMaxSraiDepth nested srai/sr, kMaxSraiCalls srai/sr in all, and
//   kMaxReplyText characters of templates evaluated and text built in all, so that a category
//   leading back to itself, one that doubles its sentence at every step, or one with a huge
//   template ends quickly. At a bound the srai or sr yields the empty text and the rest of the
//   reply goes on.
// - Text: every piece of text added to the reply or to an element's contents (by set, get, srai,
//   condition, learn's mask, any element or the template's own text) counts against kMaxReplyText,
//   at each level it is added at; a piece that would pass it is left out, and the reply goes on.
//   An element that keeps what it built (set, learn's mask) keeps nothing of contents that lost a
//   piece: set leaves the variable as it was, learn loads nothing.
// - learn: the learn elements of one reply read at most kMaxLearnedFiles files and insert at most
//   kMaxLearnedCategories categories; the load that reaches a bound ends there, later ones load nothing.
// - random: its items are collected in one pass and the chosen one is evaluated in a second, so
//   nested random elements scan their inner markup again at every level. At most kMaxCollectedParts
//   parts are passed over collecting items in one reply; past that a random yields nothing.
// The log names, once per reply, the element and the category whose template reached a bound.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class TMatch;
class TXmlParser;

// Open evaluations of contents and nested Process calls at once. A level takes about 1 KB of stack
// (2 KB under AddressSanitizer, measured), so evaluation stays below half a megabyte of any thread's
// stack; real templates nest a few levels.
inline constexpr int kMaxNesting = 200;
// Nested srai/sr; deep reductions in real knowledge bases stay below 20.
inline constexpr int kMaxSraiDepth = 64;
// srai/sr calls of one reply; a template fanning out to two srai per step reaches it after ten steps.
inline constexpr int kMaxSraiCalls = 1024;
// Characters of the templates evaluated and of the texts built during one reply, nested
// evaluations included; real replies stay below a few kilobytes.
inline constexpr std::size_t kMaxReplyText = 1024 * 1024;
// Parts passed over by the random elements of one reply while they collect their items.
inline constexpr std::size_t kMaxCollectedParts = 1000000;
// Files and categories the learn elements of one reply load. A knowledge base learned at once has a
// few dozen files and some ten thousand categories; this much loads in well under a second.
inline constexpr std::size_t kMaxLearnedFiles = 1000;
inline constexpr std::size_t kMaxLearnedCategories = 100000;

class TTemplateProcessor {
 public:
  // The reply to a match: its template evaluated, whitespace packed into single spaces and every
  // character up to code 32 trimmed from both ends; empty when the match holds no template.
  // Errors raised by elements (a bad index, a failed write) propagate.
  std::string Process(const TMatch& match);
  // Process into reply (its text replaced), whose capacity serves again: a caller that keeps its
  // string across turns builds the reply without an allocation.
  void Process(const TMatch& match, std::string& reply);
};

// Evaluates the contents of the element whose tag is the scanner's current part, up to and
// including the next end tag spelled exactly like it (nested tags of that name not counted, a stray
// end tag treated like a start tag), into `out` (its text replaced). Empty for an empty tag; the
// result is neither packed nor trimmed. An element passes its own `out`, which the contents are built
// in directly.
void ProcessContents(const TMatch& match, TXmlParser& scanner, std::string& out);

// ProcessContents from the scanner's current position up to and including the next end tag named
// exactly endName, whatever the current part is. endName must stay as it is while the walk moves on: a
// view of the scanner's fields must not be passed (one from KeptName may).
void ProcessContentsUntil(const TMatch& match, TXmlParser& scanner, std::string_view endName,
                          std::string& out);

// Replaces text, a sentence matched as a new input (srai and sr), by the reply to it, within the
// bounds above; caller is the match whose template asks for it.
void ReplyTo(const TMatch& caller, std::string& text);

// Loads the knowledge files of the mask for caller's learn element, within what is left of the
// reply's kMaxLearnedFiles and kMaxLearnedCategories and until replies are stopped.
void Learn(const TMatch& caller, const std::string& mask);

// The parts of the current reply left out so far, by kMaxReplyText or because replies are stopped: an
// element that keeps what it built compares the count before and after building it.
std::size_t PiecesLeftOut();

// From now on the reply being evaluated, on any thread, and every later one end at once: no element
// runs and no text is added, and a learn stops loading. Safe in a signal handler: for a front end
// that is closing while a long turn runs. ResumeReplies undoes it.
void StopReplies();
void ResumeReplies();
bool RepliesStopped();

// Adds parts that a random element passed over to the reply's account; false (logged once per
// reply) when the account is past kMaxCollectedParts.
bool CollectedWithinBound(const TMatch& caller, std::size_t parts);
