// The knowledge-base checker of `tivona-console --check`: watches a load and reports what an author
// should know of, one line per problem as path + ":" + line + ": " + message, then a summary line.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "loading/UAIMLLoader.h"
#include "markup/UXmlParser.h"

class TTemplateElement;

class TKnowledgeChecker : public TLoadObserver {
 public:
  // Reports are written to `out` in UTF-8. Needs the engine objects.
  explicit TKnowledgeChecker(std::FILE* out);

  void MaskSearched(const std::string& mask, int files) override;
  void FileBegun(const std::string& path, const TXmlParser& scanner, bool read) override;
  void FileEnded(const TXmlParser& scanner) override;
  void CategoryStored(const TCategory& category, bool taken) override;
  void CategoryDropped(TDropReason reason, const TCategory& category, const TXmlParser& scanner) override;
  void CategoryOutsideAiml(const char* at) override;
  void CategoryUnended(const char* at) override;
  void UnresolvedReference(const char* at, std::string_view name, bool inThat) override;

  // A file that could not be used (the bot configuration, a knowledge file), and why: reported, and
  // the check fails.
  void FileMissing(const std::string& path, const std::string& why);
  // After everything has loaded: the srai sentences that match nothing, the unknown template tags and
  // the summary. The exit status: 0 when nothing was dropped and nothing duplicated, 1 otherwise.
  int Finish();

 private:
  struct TLocation {
    int File = -1;  // index into Files
    int Line = 0;
  };
  struct TSrai {
    TLocation At;
    std::string Sentence;
  };
  struct TUnknownTag {
    std::string Name;
    TLocation First;
    int Count = 0;
  };
  // Ways a file is read otherwise than its author may expect, each reported once per file with the
  // number of times it was met there.
  enum TTrap {
    tpStarOrder,       // a capture of a section with several wildcards is read
    tpAiml2Wildcard,   // "^" or "#" in a path, a word here
    tpUnquotedValue,   // an attribute value without quotes, read as empty
    tpUnclosedTag,     // an element that the template never closes
    tpStrayEndTag,     // an end tag that closes nothing
    tpCategoryInside,  // a category inside a template, which ends at the inner </template>
    tpCount
  };
  struct TTrapSeen {
    TLocation First;
    int Count = 0;
    std::string Example;  // what the first one was, for its report
  };
  void Trap(TTrap trap, const TLocation& at, std::string_view example);
  // Writes the reports of the traps of the file read; with Reading still on, in its line order.
  void ReportTraps();

  // An srai being read in a template: its sentence so far, and whether only text was met.
  struct TOpenSrai {
    const char* At;
    std::string Sentence;
    bool Plain = true;
  };

  // Line numbers in a text, counted on from the position asked for before, forwards or backwards.
  struct TLineCursor {
    const char* Begin = nullptr;
    const char* End = nullptr;
    const char* At = nullptr;
    int Line = 1;
    void Reset(const char* begin, const char* end, int line);
    // Positions outside the text give the line of the position asked for last.
    int LineOf(const char* at);
  };

  TLocation Here(const char* at) { return {static_cast<int>(Files.size()) - 1, FileLines.LineOf(at)}; }
  std::string Where(const TLocation& at) const;
  // Writes where + ": " + message (Windows-1251) as one line.
  void Report(std::string_view where, std::string_view message);
  // The same; the lines of the file being read are held until it ends and then written in line order.
  void Report(const TLocation& at, std::string_view message);
  void CheckEncoding(const TXmlParser& scanner);
  // Notes the plain-text srai sentences, the unregistered tag names and the traps of a stored
  // template, whose path has `wildcards` wildcards in each of its three sections.
  void ReadTemplate(std::string_view templ, const char* templateAt, const int (&wildcards)[3]);
  // The key under which the index files a path: its words in upper case, one space between them.
  static std::string PathKey(std::string_view path);

  std::FILE* Out;
  const TTemplateElement* Fallback;  // the element every unregistered name gets
  std::vector<std::string> Files;
  TLineCursor FileLines;                          // over the current file's text
  bool Reading = false;                           // a file is being read
  std::vector<std::pair<int, std::string>> Held;  // its reports by line
  int Dropped = 0;
  int Duplicates = 0;
  int Traps = 0;
  TTrapSeen FileTraps[tpCount];                          // of the file being read
  bool Missing = false;                                  // a file or mask that named nothing
  std::unordered_map<std::string, TLocation> Answering;  // by PathKey: where the answering category is
  std::vector<TSrai> Srais;
  std::vector<TUnknownTag> UnknownTags;
  std::unordered_map<std::string, std::size_t> UnknownIndex;
  std::vector<TOpenSrai> OpenSrais;
  TXmlParser TemplateScanner;
  std::string Key;
};
