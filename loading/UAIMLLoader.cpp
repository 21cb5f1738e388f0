#include "loading/UAIMLLoader.h"

#include <sched.h>

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "logging/ULogging.h"
#include "markup/UXmlParser.h"

std::unique_ptr<TAIMLLoader> AIMLLoader;

TLoadObserver::~TLoadObserver() = default;

namespace {

constexpr std::string_view kChannel = "aimlloader";
// Categories between two progress lines.
constexpr int kProgressStep = 5000;

// "*" matches any run of characters, "?" any one character; every other byte stands for itself.
bool MatchesWildcards(std::string_view mask, std::string_view name) {
  std::size_t m = 0, n = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (m < mask.size() && mask[m] == '*') {
      starAt = m++;
      resumeAt = n;
    } else if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
      ++m;
      ++n;
    } else if (starAt != std::string_view::npos) {
      m = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

// The paths of the regular, non-hidden files whose names match the mask's last component, sorted by
// the bytes of their names, so that every file system loads them (and picks among duplicates) in the
// same order. The mask's directory part is kept, with "/" between folders.
std::vector<TFoundFile> FindFiles(const std::string& mask) {
  std::string pattern = mask;
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = pattern.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::string_view namePattern = std::string_view(pattern).substr(directory.size());

  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it(directory.empty() ? std::string(".") : ToOsPath(directory), error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string native = it->path().filename().native();
    const std::string name = Utf8ToCp1251(native);
    if (name.empty() || name.front() == '.' || !MatchesWildcards(namePattern, name)) continue;
    std::error_code statError;
    if (!it->is_regular_file(statError)) continue;
    names.push_back(native);
  }
  std::sort(names.begin(), names.end());
  std::vector<TFoundFile> files;
  files.reserve(names.size());
  const std::string osDirectory = ToOsPath(directory);
  for (const std::string& name : names) files.push_back({directory + Utf8ToCp1251(name), osDirectory + name});
  return files;
}

// Decoding leaves ASCII text as it is, so only templates with other bytes need to be decoded.
bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsTag(const TXmlParser& scanner, TPartKind kind, std::string_view name) {
  return scanner.PartKind == kind && scanner.PartName == name;
}

bool IsPredefinedEntity(std::string_view name) {
  return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot";
}

void ReportProgress() {
  const int count = PatternMatcher->Count();
  if (count % kProgressStep == 0) Log->Log(kChannel, std::to_string(count) + " categories...");
}

// Categories read ahead of their insertion, in file order: each stored one with its path and its
// template, each dropped one only holding its place (the progress line is looked at after every
// category). Cleared for the next run, it keeps its capacity.
struct TCategoryBatch {
  // The categories a batch holds before it is handed over.
  static constexpr std::size_t kCapacity = 1024;

  struct TCategory {
    std::size_t TemplateEnd;  // the end of its template in Templates (stored categories)
    bool Stored;
  };
  TPreparedPaths Paths;
  std::string Templates;
  std::vector<TCategory> Categories;

  void Clear(const std::shared_ptr<TPreparedPaths::TNumbering>& numbering) {
    Paths.Clear(numbering);
    Templates.clear();
    Categories.clear();
  }
  bool Full() const { return Categories.size() >= kCapacity; }
  void AddStored(std::string_view path, std::string_view templ) {
    Paths.Add(path);
    Templates += templ;
    Categories.push_back({Templates.size(), true});
  }
  void AddDropped() { Categories.push_back({Templates.size(), false}); }
};

// Where a reader hands the categories of the file it reads ahead, a batch at a time.
class TBatchSink {
 public:
  virtual ~TBatchSink() = default;
  // The file has been looked for; `found` false when no regular file is there (nothing follows).
  virtual void Begin(bool found) = 0;
  // The batch being filled.
  virtual TCategoryBatch& Batch() = 0;
  // The file was found but could not be read, for the errno value `error`; comes before the last Hand.
  virtual void Unreadable(int error) = 0;
  // Hands the batch being filled over (the file's last when `last`) and starts another.
  virtual void Hand(bool last) = 0;
};

// The reading state of one LoadAIML call, or of one worker reading ahead for it. Its strings keep
// their capacity from one category to the next, so that reading a category does not allocate once
// they have grown. Without a sink, each category is inserted as it is read.
class TAimlReader {
 public:
  // Inserting itself (without a sink), it counts its categories against budget when one is given.
  TAimlReader(const std::stop_token& stop, TLoadObserver* observer, TLoadBudget* budget = nullptr)
      : Stop(stop), Observer(observer), Budget(budget) {}

  // Reads the file into the sink's batches instead of inserting it; false when a stop was requested
  // meanwhile.
  bool ReadFile(const TFoundFile& file, TBatchSink& sink) {
    std::error_code error;
    const bool found = std::filesystem::is_regular_file(file.OsPath, error);
    sink.Begin(found);
    if (!found) return true;
    Sink = &sink;
    const bool whole = LoadFile(file);
    Sink = nullptr;
    if (ReadError != 0) sink.Unreadable(ReadError);
    sink.Hand(true);
    return whole;
  }

  // Why the file last loaded could not be read (an errno value); 0 when it was read.
  int ReadError = 0;

  // Loads one file; false when a stop was requested meanwhile.
  bool LoadFile(const TFoundFile& file) {
    // A file is decoded by its own prolog alone, whatever the file before it declared.
    Scanner.ActiveEncoding.clear();
    const bool read = Scanner.OpenOsFile(file.OsPath, file.Path);
    ReadError = Scanner.OpenError;
    Scanner.ChooseEncoding();
    Scanner.PackWhitespace = true;
    if (Observer != nullptr) Observer->FileBegun(file.Path, Scanner, read);
    Scanner.BeginScan();
    while (Scanner.NextPart()) {
      if (Scanner.PartKind != pkStartTag) continue;
      if (Scanner.PartName == "aiml") {
        if (!ReadAiml()) break;
      } else if (Observer != nullptr && Scanner.PartName == "category") {
        Observer->CategoryOutsideAiml(Scanner.PartStart);
      }
    }
    if (Observer != nullptr) Observer->FileEnded(Scanner);
    Scanner.CloseScan();
    return !Ended();
  }

 private:
  bool Ended() const { return Stop.stop_requested() || (Budget != nullptr && Budget->Spent()); }

  // False when a stop was requested.
  bool ReadAiml() {
    Topic = "*";
    while (Scanner.NextPart()) {
      if (Scanner.PartKind == pkStartTag) {
        if (Scanner.PartName == "category") {
          ReadCategory();
          if (Ended()) return false;
        } else if (Scanner.PartName == "topic") {
          Topic = AttrView(Scanner.Attributes, "name");
        }
      } else if (Scanner.PartKind == pkEndTag) {
        if (Scanner.PartName == "topic") {
          Topic = "*";
        } else if (Scanner.PartName == "aiml") {
          break;
        }
      }
    }
    return true;
  }

  // A category is stored only when it has both a pattern and a template element; nothing is carried
  // over from the category before.
  void ReadCategory() {
    const char* at = Scanner.PartStart;
    TemplateFrom = nullptr;
    That = "*";
    Pattern.clear();
    Template.clear();
    bool ok = true;
    bool hasPattern = false;
    bool hasTemplate = false;
    bool ended = false;
    while (ok && Scanner.NextPart()) {
      if (Scanner.PartKind == pkStartTag) {
        if (Scanner.PartName == "template") {
          hasTemplate = true;
          ok = ReadTemplate();
        } else if (Scanner.PartName == "pattern") {
          hasPattern = true;
          ok = ReadPattern();
        } else if (Scanner.PartName == "that") {
          ok = ReadThat();
        }
      } else if (IsTag(Scanner, pkEndTag, "category")) {
        ended = true;
        break;
      }
    }
    const bool stored = ok && hasPattern && hasTemplate;
    if (ok) {
      if (stored) {
        if (That.empty()) That = "*";
        Path.assign(Pattern).append(" <that> ").append(That).append(" <topic> ").append(Topic);
        if (Sink != nullptr) {
          Sink->Batch().AddStored(Path, Template);
        } else {
          const bool taken = PatternMatcher->Insert(Path, Template);
          if (Budget != nullptr) --Budget->Categories;
          if (Observer != nullptr) Observer->CategoryStored({Path, Template, at, TemplateFrom}, taken);
        }
      } else if (Observer != nullptr) {
        Observer->CategoryDropped(hasPattern ? TLoadObserver::drNoTemplate : TLoadObserver::drNoPattern,
                                  {{}, Template, at, TemplateFrom}, Scanner);
      }
      if (!ended && Observer != nullptr) Observer->CategoryUnended(at);
    } else {
      if (Observer != nullptr) Observer->CategoryDropped(Failure, {{}, Template, at, TemplateFrom}, Scanner);
      while (!IsTag(Scanner, pkEndTag, "category") && Scanner.NextPart()) {
      }
    }
    if (Sink == nullptr) {
      ReportProgress();
      return;
    }
    if (!stored) Sink->Batch().AddDropped();
    if (Sink->Batch().Full()) Sink->Hand(false);
  }

  bool ReadPattern() {
    Pattern.clear();
    while (Scanner.NextPart()) {
      switch (Scanner.PartKind) {
        case pkComment:
          break;
        case pkText:
          Pattern.push_back(' ');
          Pattern += Scanner.PartContent;
          if (Observer != nullptr) ReportUnresolvedReferences(false);
          break;
        case pkEmptyTag:
          if (Scanner.PartName != "bot") return Fail(TLoadObserver::drPatternPart);
          if (!AppendBotProperty()) return Fail(TLoadObserver::drBotProperty);
          break;
        case pkEndTag:
          return Scanner.PartName == "pattern" || Fail(TLoadObserver::drPatternPart);
        default:
          return Fail(TLoadObserver::drPatternPart);
      }
    }
    return true;
  }

  bool Fail(TLoadObserver::TDropReason reason) {
    Failure = reason;
    return false;
  }

  // Tells the observer of every reference in the current text part (as far as it lies in the file's
  // own text) that the scanner could not resolve: not a character reference, not predefined and not
  // declared. The walk mirrors the scanner's: a reference runs from "&" to the next ";".
  void ReportUnresolvedReferences(bool inThat) {
    const std::less<const char*> before;
    if (before(Scanner.PartStart, Scanner.Buffer()) || !before(Scanner.PartStart, Scanner.BufferEnd()))
      return;
    for (const char* p = Scanner.PartStart;;) {
      p += std::strcspn(p, "<&");
      if (*p != '&') return;
      const char* semicolon = std::strchr(p + 1, ';');
      if (semicolon == nullptr) return;
      const std::string_view name(p + 1, static_cast<std::size_t>(semicolon - p - 1));
      if ((name.empty() || name[0] != '#') && !IsPredefinedEntity(name) &&
          Scanner.EntityDecls.FindNode(name) == nullptr)
        Observer->UnresolvedReference(p, name, inThat);
      p = semicolon + 1;
    }
  }

  bool AppendBotProperty() {
    const std::string value = Memory->GetProperty(AttrValue(Scanner.Attributes, "name"));
    if (value.empty()) return false;
    Pattern.push_back(' ');
    Pattern += value;
    return true;
  }

  bool ReadThat() {
    That.clear();
    bool ok = true;
    while (ok && Scanner.NextPart()) {
      if (Scanner.PartKind == pkComment) continue;
      if (Scanner.PartKind == pkText) {
        That.push_back(' ');
        That += Scanner.PartContent;
        if (Observer != nullptr) ReportUnresolvedReferences(true);
      } else if (IsTag(Scanner, pkEndTag, "that")) {
        break;
      } else {
        ok = Fail(TLoadObserver::drThatPart);
      }
    }
    if (That.empty()) That = "*";
    return ok;
  }

  // The template is the raw text between its start tag and the first end tag of that name, decoded as
  // the file's text is. Both ends must lie in the file's own text: a template begun or ended inside an
  // entity's replacement text cannot be cut out as one slice and fails the category.
  bool ReadTemplate() {
    Template.clear();
    const char* from = Scanner.PartEnd + 1;
    TemplateFrom = from;
    while (Scanner.NextPart()) {
      if (IsTag(Scanner, pkEndTag, "template")) {
        const char* to = Scanner.PartStart;
        const std::less<const char*> before;
        if (before(from, Scanner.Buffer()) || before(Scanner.BufferEnd(), to) || before(to, from))
          return Fail(TLoadObserver::drTemplateInEntity);
        const std::string_view raw(from, static_cast<std::size_t>(to - from));
        if (IsAscii(raw)) {
          Template.assign(raw);
        } else {
          Template = Scanner.DecodeText(raw);
        }
        return true;
      }
    }
    return Fail(TLoadObserver::drTemplateUnended);
  }

  const std::stop_token& Stop;
  TLoadObserver* const Observer;
  TLoadBudget* const Budget;
  TBatchSink* Sink = nullptr;
  TXmlParser Scanner;
  std::string Pattern;
  std::string That;
  std::string Topic = "*";
  std::string Template;
  std::string Path;
  // Where the template of the category being read begins, and why the last category failed.
  const char* TemplateFrom = nullptr;
  TLoadObserver::TDropReason Failure = TLoadObserver::drPatternPart;
};

// The processors this process may run on: its affinity mask when the system tells it (a process
// bound to two cores of a larger machine gets two), else the machine's count.
unsigned UsableCores() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::thread::hardware_concurrency();
}

// Reads the files of one load ahead of the thread that inserts them, on worker threads of its own.
// Workers take the files in their order, each file once, and hand its categories over in batches as
// they read them; the inserting thread takes the files in their order and each file's batches as they
// come. What is read ahead is bounded by the batches handed over and not yet taken, whichever files
// they belong to: while kPending of them wait, a worker takes no new file and one reading a later
// file than the one being inserted waits, so that a big file is read as far ahead as small ones. The
// file being inserted is always read on. A stop of the load stops the workers too: the file being
// read then ends early.
class TReadAhead {
 public:
  TReadAhead(const std::vector<TFoundFile>& paths, const std::stop_token& stop)
      : Paths(paths), Forward(stop, TForwardStop{Abort}), Files(paths.size()) {
    // Reading costs the workers about twice what inserting costs this thread, which waits for them
    // part of the time: two workers pay even on two cores, one core each is left to them beyond that.
    const unsigned cores = UsableCores();
    const std::size_t workers = std::min<std::size_t>({std::max(cores, 3u) - 1, kMaxWorkers, paths.size()});
    for (std::size_t w = 0; w < workers; ++w) Workers.emplace_back([this] { Work(); });
  }
  ~TReadAhead() {
    Abort.request_stop();
    {
      std::lock_guard lock(Lock);
      Ending = true;
    }
    Changed.notify_all();
    for (std::thread& worker : Workers) worker.join();
  }
  TReadAhead(const TReadAhead&) = delete;
  TReadAhead& operator=(const TReadAhead&) = delete;

  // Whether the index-th file was found, once it has been looked for; the files are taken in their
  // order, each once. Rethrows what its reading threw.
  bool Found(std::size_t index) {
    std::unique_lock lock(Lock);
    Taken = index;
    Changed.notify_all();
    TFile& file = Files[index];
    Changed.wait(lock, [&] { return file.Begun || file.Error != nullptr; });
    if (file.Error != nullptr) std::rethrow_exception(file.Error);
    return file.Found;
  }
  // Why the file taken last could not be read (an errno value), once NextBatch has returned nullptr;
  // 0 when it was read.
  int ReadError() {
    std::lock_guard lock(Lock);
    assert(Files[Taken].Ended);
    return Files[Taken].ReadError;
  }
  // The next batch of the file taken last, once read; nullptr after its last. Valid until the next call.
  TCategoryBatch* NextBatch() {
    std::unique_lock lock(Lock);
    if (Current != nullptr) Spare.push_back(std::move(Current));
    TFile& file = Files[Taken];
    Changed.wait(lock, [&] { return !file.Batches.empty() || file.Ended || file.Error != nullptr; });
    if (file.Error != nullptr) std::rethrow_exception(file.Error);
    if (file.Batches.empty()) return nullptr;
    Current = std::move(file.Batches.front());
    file.Batches.pop_front();
    --Pending;
    Changed.notify_all();
    return Current.get();
  }

 private:
  // At most this many threads read; more would only wait for the one inserting.
  static constexpr std::size_t kMaxWorkers = 3;
  static constexpr std::size_t kPending = 12;

  struct TForwardStop {
    std::stop_source& Source;
    void operator()() const { Source.request_stop(); }
  };
  struct TFile {
    bool Begun = false;  // looked for
    bool Found = false;
    bool Ended = false;  // every batch handed over
    int ReadError = 0;   // why a file found could not be read
    std::deque<std::unique_ptr<TCategoryBatch>> Batches;
    std::exception_ptr Error;
  };

  // A worker's hand-over of the file it reads.
  class TWorkerSink : public TBatchSink {
   public:
    TWorkerSink(TReadAhead& ahead, std::size_t index,
                const std::shared_ptr<TPreparedPaths::TNumbering>& numbering)
        : Ahead(ahead), Index(index), Numbering(numbering) {
      {
        std::lock_guard lock(Ahead.Lock);
        Filling = Ahead.SpareBatch();
      }
      Filling->Clear(Numbering);
    }
    void Begin(bool found) override {
      {
        std::lock_guard lock(Ahead.Lock);
        TFile& file = Ahead.Files[Index];
        file.Begun = true;
        file.Found = found;
        file.Ended = !found;
      }
      Ahead.Changed.notify_all();
    }
    TCategoryBatch& Batch() override { return *Filling; }
    void Unreadable(int error) override {
      std::lock_guard lock(Ahead.Lock);
      Ahead.Files[Index].ReadError = error;
    }
    void Hand(bool last) override {
      Filling->Paths.ReadyNodes();
      std::unique_lock lock(Ahead.Lock);
      TFile& file = Ahead.Files[Index];
      if (!Filling->Categories.empty()) {
        file.Batches.push_back(std::move(Filling));
        ++Ahead.Pending;
      }
      file.Ended = last;
      Ahead.Changed.notify_all();
      if (last) return;
      Ahead.Changed.wait(lock, [&] { return Ahead.Ending || Ahead.MayRead(Index); });
      if (Filling == nullptr) Filling = Ahead.SpareBatch();
      lock.unlock();
      Filling->Clear(Numbering);
    }

   private:
    TReadAhead& Ahead;
    const std::size_t Index;
    // The worker's: a spelling keeps its number over the batches of every file it reads.
    const std::shared_ptr<TPreparedPaths::TNumbering>& Numbering;
    std::unique_ptr<TCategoryBatch> Filling;
  };

  // Whether the index-th file may be read on (or taken), with Lock held.
  bool MayRead(std::size_t index) const { return index <= Taken || Pending < kPending; }

  // A batch to fill (to be cleared first), with Lock held.
  std::unique_ptr<TCategoryBatch> SpareBatch() {
    if (Spare.empty()) return std::make_unique<TCategoryBatch>();
    std::unique_ptr<TCategoryBatch> batch = std::move(Spare.back());
    Spare.pop_back();
    return batch;
  }

  void Work() {
    const std::stop_token stop = Abort.get_token();
    TAimlReader reader(stop, nullptr);
    const std::shared_ptr<TPreparedPaths::TNumbering> numbering = TPreparedPaths::NewNumbering();
    std::unique_lock lock(Lock);
    for (;;) {
      Changed.wait(lock, [&] { return Ending || Next == Paths.size() || MayRead(Next); });
      if (Ending || Next == Paths.size()) return;
      const std::size_t index = Next++;
      lock.unlock();
      std::exception_ptr error;
      try {
        TWorkerSink sink(*this, index, numbering);
        reader.ReadFile(Paths[index], sink);
      } catch (...) {
        error = std::current_exception();
      }
      lock.lock();
      if (error != nullptr) {
        Files[index].Error = error;
        Changed.notify_all();
      }
    }
  }

  const std::vector<TFoundFile>& Paths;
  std::stop_source Abort;
  std::stop_callback<TForwardStop> Forward;
  std::mutex Lock;
  std::condition_variable Changed;
  std::vector<TFile> Files;
  std::vector<std::unique_ptr<TCategoryBatch>> Spare;  // inserted batches, to be filled again
  std::unique_ptr<TCategoryBatch> Current;             // the batch being inserted
  std::size_t Next = 0;                                // the next file to be taken by a worker
  std::size_t Taken = 0;                               // the file being inserted
  std::size_t Pending = 0;                             // batches handed over, not yet taken
  bool Ending = false;
  std::vector<std::thread> Workers;
};

// Inserts the categories of a batch within the budget; false when a stop was requested meanwhile or
// the budget ran out.
bool InsertBatch(TCategoryBatch& batch, const std::stop_token& stop, TLoadBudget& budget) {
  PatternMatcher->TakeReadyNodes(batch.Paths);
  std::size_t path = 0;
  std::size_t templateFrom = 0;
  for (const TCategoryBatch::TCategory& category : batch.Categories) {
    if (category.Stored) {
      const std::string_view templ =
          std::string_view(batch.Templates).substr(templateFrom, category.TemplateEnd - templateFrom);
      PatternMatcher->Insert(batch.Paths, path++, templ);
      templateFrom = category.TemplateEnd;
      --budget.Categories;
    }
    ReportProgress();
    if (stop.stop_requested() || budget.Spent()) return false;
  }
  return true;
}

}  // namespace

std::string CannotRead(std::string_view path, int error) {
  return "Error: cannot read " + std::string(path) + ": " + Utf8ToCp1251(std::strerror(error));
}

void TAIMLLoader::LoadAIML(const std::string& mask) {
  LoadAIML(mask, std::stop_token());
}

void TAIMLLoader::LoadAIML(const std::string& mask, std::stop_token stop) {
  TLoadBudget unbounded;
  LoadAIML(mask, stop, unbounded);
}

bool TAIMLLoader::LoadAIML(const std::string& mask, std::stop_token stop, TLoadBudget& budget) {
  if (budget.Spent()) return false;
  const std::vector<TFoundFile> paths = FindFiles(mask);
  if (Observer != nullptr) return LoadObserved(mask, paths, stop, budget);
  // The files are read on other threads while this one inserts them and reports, in file order.
  TReadAhead files(paths, stop);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (stop.stop_requested() || budget.Spent()) return false;
    assert(budget.Files > 0 && budget.Categories > 0);
    --budget.Files;
    if (!files.Found(i)) {
      Log->Log(kChannel, "Warning: " + paths[i].Path + " not found");
      continue;
    }
    Log->Log(kChannel, "Loading " + paths[i].Path);
    while (TCategoryBatch* batch = files.NextBatch())
      if (!InsertBatch(*batch, stop, budget)) return false;
    if (stop.stop_requested()) return false;
    if (const int error = files.ReadError(); error != 0) Log->Log(kChannel, CannotRead(paths[i].Path, error));
  }
  Log->Log(kChannel, "Done, loaded " + std::to_string(PatternMatcher->Count()) + " categories");
  return true;
}

bool TAIMLLoader::LoadObserved(const std::string& mask, const std::vector<TFoundFile>& paths,
                               const std::stop_token& stop, TLoadBudget& budget) {
  TAimlReader reader(stop, Observer, &budget);
  Observer->MaskSearched(mask, static_cast<int>(paths.size()));
  for (const TFoundFile& file : paths) {
    if (stop.stop_requested() || budget.Spent()) return false;
    --budget.Files;
    std::error_code error;
    if (!std::filesystem::is_regular_file(file.OsPath, error)) {
      Log->Log(kChannel, "Warning: " + file.Path + " not found");
      continue;
    }
    Log->Log(kChannel, "Loading " + file.Path);
    if (!reader.LoadFile(file)) return false;
    if (reader.ReadError != 0) Log->Log(kChannel, CannotRead(file.Path, reader.ReadError));
  }
  Log->Log(kChannel, "Done, loaded " + std::to_string(PatternMatcher->Count()) + " categories");
  return true;
}
