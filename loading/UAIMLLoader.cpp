#include "loading/UAIMLLoader.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>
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

// The paths of the regular, non-hidden files whose names match the mask's last component, in the
// order the directory lists them. The mask's directory part is kept, with "/" between folders.
std::vector<std::string> FindFiles(const std::string& mask) {
  std::string pattern = mask;
  for (char& c : pattern) {
    if (c == '\\') c = '/';
  }
  const std::size_t slash = pattern.rfind('/');
  const std::string directory = slash == std::string::npos ? std::string() : pattern.substr(0, slash + 1);
  const std::string_view namePattern = std::string_view(pattern).substr(directory.size());

  std::vector<std::string> paths;
  std::error_code error;
  std::filesystem::directory_iterator it(directory.empty() ? std::string(".") : ToOsPath(directory), error);
  for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
    const std::string name = Utf8ToCp1251(it->path().filename().native());
    if (name.empty() || name.front() == '.' || !MatchesWildcards(namePattern, name)) continue;
    std::error_code statError;
    if (!it->is_regular_file(statError)) continue;
    paths.push_back(directory + name);
  }
  return paths;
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

// The reading state of one LoadAIML call. Its strings keep their capacity from one category to the
// next, so that reading a category does not allocate once they have grown.
class TAimlReader {
 public:
  TAimlReader(const std::stop_token& stop, TLoadObserver* observer) : Stop(stop), Observer(observer) {}

  // Loads one file; false when a stop was requested meanwhile.
  bool LoadFile(const std::string& path) {
    // A file is decoded by its own prolog alone, whatever the file before it declared.
    Scanner.ActiveEncoding.clear();
    const bool read = Scanner.OpenFile(path);
    Scanner.PackWhitespace = true;
    if (Observer != nullptr) Observer->FileBegun(path, Scanner, read);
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
    return !Stop.stop_requested();
  }

 private:
  // False when a stop was requested.
  bool ReadAiml() {
    Topic = "*";
    while (Scanner.NextPart()) {
      if (Scanner.PartKind == pkStartTag) {
        if (Scanner.PartName == "category") {
          ReadCategory();
          if (Stop.stop_requested()) return false;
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
    if (ok) {
      if (hasPattern && hasTemplate) {
        if (That.empty()) That = "*";
        Path.assign(Pattern).append(" <that> ").append(That).append(" <topic> ").append(Topic);
        const bool taken = PatternMatcher->Insert(Path, Template);
        if (Observer != nullptr) Observer->CategoryStored({Path, Template, at, TemplateFrom}, taken);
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
    const int count = PatternMatcher->Count();
    if (count % kProgressStep == 0) Log->Log(kChannel, std::to_string(count) + " categories...");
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

}  // namespace

void TAIMLLoader::LoadAIML(const std::string& mask) {
  LoadAIML(mask, std::stop_token());
}

void TAIMLLoader::LoadAIML(const std::string& mask, std::stop_token stop) {
  TAimlReader reader(stop, Observer);
  const std::vector<std::string> paths = FindFiles(mask);
  if (Observer != nullptr) Observer->MaskSearched(mask, static_cast<int>(paths.size()));
  for (const std::string& path : paths) {
    if (stop.stop_requested()) return;
    std::error_code error;
    if (!std::filesystem::is_regular_file(ToOsPath(path), error)) {
      Log->Log(kChannel, "Warning: " + path + " not found");
      continue;
    }
    Log->Log(kChannel, "Loading " + path);
    if (!reader.LoadFile(path)) return;
  }
  Log->Log(kChannel, "Done, loaded " + std::to_string(PatternMatcher->Count()) + " categories");
}
