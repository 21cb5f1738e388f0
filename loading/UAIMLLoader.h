// The AIML loader: reads knowledge files found by a path mask into the pattern index.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

class TXmlParser;

// Told what a load stores and what it passes over, so that a checker can tell the author of a knowledge
// base. A load without an observer does none of this work. Positions point into the buffer of the
// scanner handed to FileBegun, or (for text brought in by an entity reference) into replacement text.
class TLoadObserver {
 public:
  enum TDropReason : std::uint8_t {
    drPatternPart,       // the scanner's current part is not accepted inside a pattern
    drThatPart,          // the current part is not accepted inside a that
    drBotProperty,       // the current bot tag names a property that is not set, or none
    drNoPattern,         // the category has no pattern element
    drNoTemplate,        // the category has no template element
    drTemplateUnended,   // the text ends inside the template
    drTemplateInEntity,  // the template begins or ends inside an entity's replacement text
  };
  // A category as read so far.
  struct TCategory {
    std::string_view Path;      // as handed to the index (stored categories only)
    std::string_view Template;  // decoded as the file's text is
    const char* At;             // the "<" of the category start tag
    const char* TemplateAt;     // the first character of the raw template; nullptr before one
  };

  virtual ~TLoadObserver();
  // A mask has been searched; `files` names were found.
  virtual void MaskSearched(const std::string& mask, int files) = 0;
  // A file has been read into the scanner (`read` false: it could not be), before its walk.
  virtual void FileBegun(const std::string& path, const TXmlParser& scanner, bool read) = 0;
  // The walk of the file has ended; the scanner still holds its text and its prolog's fields.
  virtual void FileEnded(const TXmlParser& scanner) = 0;
  // The category went to the index; `taken` false when its path already answered, so it is ignored.
  virtual void CategoryStored(const TCategory& category, bool taken) = 0;
  // The category was dropped; the scanner is still on the part that failed it.
  virtual void CategoryDropped(TDropReason reason, const TCategory& category, const TXmlParser& scanner) = 0;
  // A category start tag outside any aiml element, passed over.
  virtual void CategoryOutsideAiml(const char* at) = 0;
  // The text ended inside the category begun at `at`; what was read has been handled as complete.
  virtual void CategoryUnended(const char* at) = 0;
  // A reference in a pattern or that text (at its "&") that names no entity and was read as its name.
  virtual void UnresolvedReference(const char* at, std::string_view name, bool inThat) = 0;
};

// The log line of a file that exists but could not be read: «Error: cannot read aiml/a.aiml:
// Permission denied», for the errno value `error`.
std::string CannotRead(std::string_view path, int error);

// A knowledge file a mask found.
struct TFoundFile {
  std::string Path;    // in Windows-1251 as messages show it ("?" where the code page lacks a character)
  std::string OsPath;  // as the file system spells it, to be opened by
};

// What a load may still take, counted down as it goes: the files it reads and the categories it
// inserts. Once either is used up, or Cancel (when given) is set, the load ends early, as on a stop.
struct TLoadBudget {
  std::size_t Files = SIZE_MAX;
  std::size_t Categories = SIZE_MAX;
  const std::atomic<bool>* Cancel = nullptr;

  bool Spent() const {
    return Files == 0 || Categories == 0 || (Cancel != nullptr && Cancel->load(std::memory_order_relaxed));
  }
};

class TAIMLLoader {
 public:
  // Loads every regular, non-hidden file whose name matches the last component of the mask ("*" and
  // "?" as wildcards, "/" or "\" between folders; names in the order the directory lists them) and
  // inserts each category as pattern + " <that> " + that + " <topic> " + topic with its raw template.
  // A category needs a pattern and a template element; one without either is dropped like a malformed
  // one (nothing is taken over from the category before it).
  // Reports on the log channel "aimlloader". Never throws for bad input. Safe to call from two threads
  // at once: every call has its own reading state. Without an observer, the files are read and split
  // into words on worker threads of the call's own while the calling thread inserts the categories and
  // reports, in file order; the workers have ended when the call returns.
  void LoadAIML(const std::string& mask);
  // The same, ending early (without the closing count) once a stop is requested; the request is
  // looked at before every file and after every category.
  void LoadAIML(const std::string& mask, std::stop_token stop);
  // The same within a budget, which it counts down; false when the load ended early.
  bool LoadAIML(const std::string& mask, std::stop_token stop, TLoadBudget& budget);

  // Every later load reports to `observer` (nullptr: none). Set it before loading starts; it is called
  // on the thread of each load.
  void SetObserver(TLoadObserver* observer) { Observer = observer; }

 private:
  // The load of the files one by one on the calling thread, telling the observer.
  bool LoadObserved(const std::string& mask, const std::vector<TFoundFile>& files,
                    const std::stop_token& stop, TLoadBudget& budget);

  TLoadObserver* Observer = nullptr;
};
