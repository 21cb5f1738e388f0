#include "engine/UVariables.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "logging/ULogging.h"

std::unique_ptr<TMemory> Memory;

namespace {

constexpr std::string_view kChannel = "variables";

void LogMessage(std::string_view message) {
  if (Log) Log->Log(kChannel, message);
}

// The lines of a file's text, fed a piece at a time: CR LF, CR or LF end a line, a last line without
// an end counts, and a NUL ends the text. A value (what follows a line's first "=", or the whole of a
// line without one) keeps its first kMaxValueSize characters, so that a file grown huge by an earlier
// version is read in bounded memory, and saved back within the bound.
class TLineSplitter {
 public:
  // False once a NUL has ended the text: what follows is not looked at.
  bool Feed(std::string_view text) {
    while (!text.empty()) {
      if (AfterCr && text.front() == '\n') text.remove_prefix(1);
      AfterCr = false;
      const std::size_t end = text.find_first_of(std::string_view("\r\n\0", 3));
      Append(text.substr(0, end));
      if (end == std::string_view::npos) return true;
      if (text[end] == '\0') return false;
      Lines.push_back(std::move(Line));
      Line.clear();
      Equals = std::string::npos;
      AfterCr = text[end] == '\r';
      text.remove_prefix(end + 1);
    }
    return true;
  }
  std::vector<std::string> Finish() {
    if (!Line.empty()) Lines.push_back(std::move(Line));
    return std::move(Lines);
  }
  // Some value was longer than kMaxValueSize.
  bool Cut() const { return CutAny; }

 private:
  void Append(std::string_view run) {
    if (Equals == std::string::npos) {
      const std::size_t at = run.find('=');
      if (at != std::string_view::npos && Line.size() + at < kMaxValueSize) Equals = Line.size() + at;
    }
    const std::size_t limit = Equals == std::string::npos ? kMaxValueSize : Equals + 1 + kMaxValueSize;
    const std::size_t room = limit - std::min(limit, Line.size());
    if (run.size() > room) CutAny = true;
    Line.append(run.substr(0, room));
  }

  std::vector<std::string> Lines;
  std::string Line;
  // The first "=" of Line, when it lies within its first kMaxValueSize characters.
  std::size_t Equals = std::string::npos;
  bool AfterCr = false;
  bool CutAny = false;
};

// The folder of a path, with its "/" ("" for the working directory), and the name in it.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {std::string(), path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Removes what saves of the file `name` in `folder` left behind in processes that no longer run: the
// temporary files name + ".tmp" + pid, with or without "." and more after the pid. A process that
// still runs may be saving the same file, so its temporary file stays.
void RemoveStaleTemporaries(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  const std::string prefix = name + ".tmp";
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view entryName = entry->d_name;
    if (!entryName.starts_with(prefix)) continue;
    const std::string_view rest = entryName.substr(prefix.size());
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error != std::errc() || pid <= 0 || (end != rest.data() + rest.size() && *end != '.')) continue;
    if (pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH))
      ::unlinkat(::dirfd(dir), entry->d_name, 0);
  }
  ::closedir(dir);
}

// Creates a temporary file beside path that did not exist before (a planted link or file of the
// name is never followed or reused), with the permissions of the file at path when there is one;
// its descriptor, or -1 with errno set.
int CreateTemporary(const std::string& path, std::string& temp) {
  struct stat old {};
  const bool replaces = ::stat(path.c_str(), &old) == 0;
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x", static_cast<unsigned>(random()));
    temp = path + ".tmp" + std::to_string(::getpid()) + suffix;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd >= 0 && replaces && ::fchmod(fd, old.st_mode & 07777) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      errno = error;
      return -1;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Writes content to a temporary file beside path, syncs it and renames it over path, so that path
// holds either the old or the new content whatever happens; the temporary file is removed on every
// failure, and those of earlier runs that ended before their rename go first. The error, if any.
std::error_code WriteFileAtomically(const std::string& path, const std::string& content) {
  const auto failed = [] { return std::error_code(errno, std::generic_category()); };
  // A file its owner made read-only stays as it is, as it would if it were rewritten in place; the
  // rename alone would replace it.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return failed();
  const auto [folder, name] = SplitPath(path);
  RemoveStaleTemporaries(folder, name);
  std::string temp;
  const int fd = CreateTemporary(path, temp);
  if (fd < 0) return failed();
  std::error_code error;
  std::size_t done = 0;
  while (!error && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = failed();
    if (n == 0) error = std::make_error_code(std::errc::io_error);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (!error && ::fsync(fd) != 0) error = failed();
  if (::close(fd) != 0 && !error) error = failed();
  if (!error && ::rename(temp.c_str(), path.c_str()) != 0) error = failed();
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  // Make the rename itself durable; a directory that cannot be synced does not undo the save.
  if (const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A saved line holds no line end of its own, which would split it into two lines when it is loaded
// again, and no NUL, which would end the loaded text: each of them is written as a space.
void AppendSavedLine(std::string& content, std::string_view line) {
  const std::size_t from = content.size();
  content.append(line);
  for (std::size_t i = from; i < content.size(); ++i) {
    if (content[i] == '\r' || content[i] == '\n' || content[i] == '\0') content[i] = ' ';
  }
  content.append("\r\n");
}

// A value as it is stored: its first kMaxValueSize characters.
std::string_view Bounded(std::string_view value) {
  return value.substr(0, kMaxValueSize);
}

// Logs that a value given for the key name + suffix was cut, when it was; called without the lock held.
void ReportIfCut(std::string_view name, std::string_view suffix, std::string_view value) {
  if (value.size() <= kMaxValueSize) return;
  LogMessage("The value of " + std::string(name).append(suffix) + " is cut to " +
             std::to_string(kMaxValueSize) + " characters");
}

// The eight-byte words that hold a key of size bytes.
constexpr std::size_t WordCount(std::size_t size) {
  return (size + 7) / 8;
}

// name + suffix + "=" + value in line, whose capacity serves again when it suffices.
void WriteLine(std::string& line, std::string_view name, std::string_view suffix, std::string_view value) {
  line.resize(name.size() + suffix.size() + 1 + value.size());
  char* out = std::copy(name.begin(), name.end(), line.data());
  out = std::copy(suffix.begin(), suffix.end(), out);
  *out++ = '=';
  std::copy(value.begin(), value.end(), out);
}

// WriteLine over a line whose key equals name + suffix but for case: the key keeps its place and size,
// and only its spelling and the value after it are written.
void RewriteLine(std::string& line, std::string_view name, std::string_view suffix, std::string_view value) {
  // Room first, so that a failed allocation leaves the line as it was.
  line.reserve(name.size() + suffix.size() + 1 + value.size());
  std::copy(suffix.begin(), suffix.end(), std::copy(name.begin(), name.end(), line.data()));
  line.erase(name.size() + suffix.size() + 1).append(value);
}

// "[" + index + "]": the part of a variable's key after its name.
class TIndexSuffix {
 public:
  explicit TIndexSuffix(int index) {
    Chars[0] = '[';
    char* end = std::to_chars(Chars + 1, Chars + sizeof Chars - 1, index).ptr;
    *end++ = ']';
    Size = static_cast<std::size_t>(end - Chars);
  }
  operator std::string_view() const { return {Chars, Size}; }

 private:
  // "[", at most eleven characters of an int and "]".
  char Chars[13];
  std::size_t Size;
};

// The upper-case form of name + suffix into the first words of words, which grows to size / 8 + 1 words
// (the zero bytes after the key are written as one word), and its hash.
std::size_t FoldWords(std::string_view name, std::string_view suffix, std::vector<std::uint64_t>& words) {
  const std::size_t size = name.size() + suffix.size();
  if (words.size() <= size / 8) words.resize(size / 8 + 1);
  std::uint64_t* const data = words.data();
  data[size / 8] = 0;
  std::copy(suffix.begin(), suffix.end(), std::copy(name.begin(), name.end(), reinterpret_cast<char*>(data)));
  // FNV-1a over the words.
  std::uint64_t h = 14695981039346656037u;
  for (std::size_t i = 0; i < WordCount(size); ++i) {
    data[i] = UpperWord1251(data[i]);
    h = (h ^ data[i]) * 1099511628211u;
  }
  // The slots are taken from the low bits, which the products alone draw from the low bytes only.
  return static_cast<std::size_t>(h ^ (h >> 32));
}

}  // namespace

TKeyedLines::TKey::TKey(std::string_view name, std::string_view suffix)
    : Text(std::string(name).append(suffix)), Hash(FoldWords(name, suffix, Words)) {}

TKeyedLines::TFolded TKeyedLines::Fold(std::string_view name, std::string_view suffix) const {
  const std::size_t hash = FoldWords(name, suffix, Folded);
  return {Folded.data(), name.size() + suffix.size(), hash};
}

std::size_t TKeyedLines::SlotOf(TFolded upper) const {
  const std::size_t count = WordCount(upper.Size);
  const std::size_t mask = Slots.size() - 1;
  for (std::size_t slot = upper.Hash & mask;; slot = (slot + 1) & mask) {
    const std::uint32_t entry = Slots[slot];
    if (entry == kFree) return slot;
    const TEntry& candidate = Entries[entry];
    if (candidate.Hash != upper.Hash || candidate.Size != upper.Size) continue;
    const std::uint64_t* const words = KeyWords.data() + candidate.WordsAt;
    std::size_t i = 0;
    while (i < count && words[i] == upper.Words[i]) ++i;
    if (i == count) return slot;
  }
}

// The words, then the entry, then its slot: a failed allocation leaves nothing that points past them.
void TKeyedLines::AddEntry(std::size_t slot, TFolded upper, std::size_t line) {
  const std::size_t wordsAt = KeyWords.size();
  KeyWords.insert(KeyWords.end(), upper.Words, upper.Words + WordCount(upper.Size));
  try {
    Entries.push_back(TEntry{upper.Hash, upper.Size, wordsAt, line});
  } catch (...) {
    KeyWords.resize(wordsAt);
    throw;
  }
  Slots[slot] = static_cast<std::uint32_t>(Entries.size() - 1);
  if (Entries.size() * 2 > Slots.size()) Rehash();
}

void TKeyedLines::Rehash() {
  Slots.assign(std::max(kFirstSlots, std::bit_ceil(Entries.size() * 4)), kFree);
  const std::size_t mask = Slots.size() - 1;
  for (std::uint32_t entry = 0; entry < Entries.size(); ++entry) {
    std::size_t slot = Entries[entry].Hash & mask;
    while (Slots[slot] != kFree) slot = (slot + 1) & mask;
    Slots[slot] = entry;
  }
}

std::string_view TKeyedLines::ValueOf(TFolded upper) const {
  const std::uint32_t entry = Slots[SlotOf(upper)];
  if (entry == kFree) return {};
  return std::string_view(Text[Entries[entry].Line]).substr(upper.Size + 1);
}

std::string_view TKeyedLines::Value(std::string_view name, std::string_view suffix) const {
  return ValueOf(Fold(name, suffix));
}

std::string_view TKeyedLines::Value(const TKey& key) const {
  return ValueOf({key.Words.data(), key.Text.size(), key.Hash});
}

void TKeyedLines::Set(std::string_view name, std::string_view suffix, std::string_view value) {
  SetFolded(Fold(name, suffix), name, suffix, value);
}

void TKeyedLines::Set(const TKey& key, std::string_view value) {
  SetFolded({key.Words.data(), key.Text.size(), key.Hash}, key.Text, "", value);
}

void TKeyedLines::SetFolded(TFolded upper, std::string_view name, std::string_view suffix,
                            std::string_view value) {
  const std::size_t slot = SlotOf(upper);
  const std::uint32_t entry = Slots[slot];
  if (entry == kFree) {
    if (!value.empty()) AddLine(slot, upper, name, suffix, value);
  } else if (value.empty()) {
    Erase(entry);
  } else {
    RewriteLine(Text[Entries[entry].Line], name, suffix, value);
  }
}

void TKeyedLines::AddLine(std::size_t slot, TFolded upper, std::string_view name, std::string_view suffix,
                          std::string_view value) {
  WriteLine(Text.emplace_back(), name, suffix, value);
  // A key with "=" in it is never found, but its line holds the key before that "=", which the new
  // line serves unless an earlier line holds it too.
  const std::size_t eq = upper.Text().find('=');
  if (eq == std::string_view::npos) {
    AddEntry(slot, upper, Text.size() - 1);
    return;
  }
  const std::string own(upper.Text().substr(0, eq));
  const TFolded ownUpper = Fold(own, "");
  const std::size_t ownSlot = SlotOf(ownUpper);
  if (Slots[ownSlot] == kFree) AddEntry(ownSlot, ownUpper, Text.size() - 1);
}

// Removes the line of an entry; a later line of the same key, kept from a loaded file, takes its place.
void TKeyedLines::Erase(std::uint32_t entry) {
  const TEntry removed = Entries[entry];
  const std::string_view key(reinterpret_cast<const char*>(KeyWords.data() + removed.WordsAt), removed.Size);
  // A key holds no "=", so a line of it has its first "=" right after the key.
  std::size_t next = removed.Line + 1;
  while (next < Text.size()) {
    const std::string_view text = Text[next];
    if (text.size() > key.size() && text[key.size()] == '=' && SameText1251(text.substr(0, key.size()), key))
      break;
    ++next;
  }
  const bool shadowed = next < Text.size();
  Text.erase(Text.begin() + static_cast<std::ptrdiff_t>(removed.Line));
  for (TEntry& other : Entries)
    if (other.Line > removed.Line) --other.Line;
  if (shadowed) {
    Entries[entry].Line = next - 1;
    return;
  }
  // The entries stay in the order of their words, which those after the removed one move down.
  const std::size_t count = WordCount(removed.Size);
  Entries.erase(Entries.begin() + entry);
  KeyWords.erase(KeyWords.begin() + static_cast<std::ptrdiff_t>(removed.WordsAt),
                 KeyWords.begin() + static_cast<std::ptrdiff_t>(removed.WordsAt + count));
  for (TEntry& other : Entries)
    if (other.WordsAt > removed.WordsAt) other.WordsAt -= count;
  Rehash();
}

void TKeyedLines::Assign(std::vector<std::string> lines) {
  Text = std::move(lines);
  Entries.clear();
  KeyWords.clear();
  Rehash();
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const std::size_t eq = Text[i].find('=');
    if (eq == std::string::npos) continue;
    const TFolded upper = Fold(std::string_view(Text[i]).substr(0, eq), "");
    const std::size_t slot = SlotOf(upper);
    // Of equal keys the first line is the one found.
    if (Slots[slot] == kFree) AddEntry(slot, upper, i);
  }
}

void TKeyedLines::Clear() {
  Text.clear();
  Entries.clear();
  KeyWords.clear();
  Rehash();
}

TMemory::TMemory() : Version(NewStamp()) {}

void TMemory::VarsChanged() {
  Version.store(NewStamp(), std::memory_order_release);
}

TMemory::~TMemory() {
  if (SaveAtExit) SaveVars();
}

void TMemory::SetSaveAtExit(bool save) {
  std::lock_guard lock(Lock);
  SaveAtExit = save;
}

void TMemory::SetVar(const std::string& name, const std::string& value) {
  SetVarAt(name, 0, value);
}

void TMemory::SetVarAt(const std::string& name, int index, const std::string& value) {
  {
    std::lock_guard lock(Lock);
    Vars.Set(name, TIndexSuffix(index), Bounded(value));
    VarsChanged();
  }
  ReportIfCut(name, TIndexSuffix(index), value);
}

std::string TMemory::GetVar(const std::string& name) {
  return GetVarAt(name, 0);
}

std::string TMemory::GetVarAt(const std::string& name, int index) {
  std::lock_guard lock(Lock);
  return std::string(Vars.Value(name, TIndexSuffix(index)));
}

TMemory::TVarName::TVarName(std::string_view name, int index) : Key(name, TIndexSuffix(index)) {}

void TMemory::ReadVar(const TVarName& name, std::string& value) {
  std::lock_guard lock(Lock);
  value.assign(Vars.Value(name.Key));
}

void TMemory::WriteVar(const TVarName& name, std::string_view value) {
  {
    std::lock_guard lock(Lock);
    Vars.Set(name.Key, Bounded(value));
    VarsChanged();
  }
  ReportIfCut(name.Key.Name(), "", value);
}

void TMemory::ReadVar(std::string_view name, int index, std::string& value) {
  std::lock_guard lock(Lock);
  value.assign(Vars.Value(name, TIndexSuffix(index)));
}

void TMemory::WriteVar(std::string_view name, std::string_view value) {
  {
    std::lock_guard lock(Lock);
    Vars.Set(name, TIndexSuffix(0), Bounded(value));
    VarsChanged();
  }
  ReportIfCut(name, TIndexSuffix(0), value);
}

bool TMemory::VarEquals(std::string_view name, std::string_view value) {
  std::lock_guard lock(Lock);
  return Vars.Value(name, TIndexSuffix(0)) == value;
}

void TMemory::SetProperty(const std::string& name, const std::string& value) {
  std::lock_guard lock(Lock);
  Properties.Set(name, "", value);
}

std::string TMemory::GetProperty(const std::string& name) {
  std::lock_guard lock(Lock);
  return std::string(Properties.Value(name, ""));
}

void TMemory::ReadProperty(std::string_view name, std::string& value) {
  std::lock_guard lock(Lock);
  value.assign(Properties.Value(name, ""));
}

void TMemory::ClearVars() {
  std::lock_guard lock(Lock);
  Vars.Clear();
  VarsChanged();
}

bool TMemory::SaveVars() {
  std::string id;
  std::string content;
  bool unread = false;
  {
    std::lock_guard lock(Lock);
    id = Id;
    unread = Unread;
    if (!unread) {
      for (const std::string& line : Vars.Lines()) AppendSavedLine(content, line);
    }
  }
  LogMessage("Saving variables for the bot " + id);
  const std::string name = id + ".variables";
  if (unread) {
    LogMessage("Error while saving variables: " + name + " could not be read, so it is left as it is");
    return false;
  }
  std::string failure;
  try {
    if (const std::error_code error = WriteFileAtomically(ToOsPath(name), content)) failure = error.message();
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!failure.empty()) LogMessage("Error while saving variables: " + failure);
  return failure.empty();
}

void TMemory::LoadVars() {
  const std::string id = BotId();
  const std::string name = id + ".variables";
  const std::string path = ToOsPath(name);
  {
    std::lock_guard lock(Lock);
    Unread = false;
  }
  // The file is not read and, so that it is not lost, not replaced at exit either.
  const auto unreadable = [&](std::string_view reason) {
    {
      std::lock_guard lock(Lock);
      Unread = true;
    }
    LogMessage("Error while loading variables from " + name + ": " + std::string(reason));
  };
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) unreadable(std::generic_category().message(errno));
    return;
  }
  // A directory of that name is no file.
  if (S_ISDIR(status.st_mode)) return;
  LogMessage("Loading variables for the bot " + id);
  // A named pipe, a device or a terminal in the file's place is never opened: reading it could wait
  // for a writer, never end, or take what a person types.
  if (!S_ISREG(status.st_mode)) return unreadable("not a regular file");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return unreadable(std::generic_category().message(errno));
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return unreadable("not a regular file");
  }
  TLineSplitter splitter;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return unreadable(std::generic_category().message(error));
    }
    if (n == 0 || !splitter.Feed({buffer, static_cast<std::size_t>(n)})) break;
  }
  ::close(fd);
  if (splitter.Cut()) {
    LogMessage("Values longer than " + std::to_string(kMaxValueSize) + " characters in " + name + " are cut");
  }
  std::vector<std::string> lines = splitter.Finish();
  std::lock_guard lock(Lock);
  Vars.Assign(std::move(lines));
  VarsChanged();
}

void TMemory::SetBotId(const std::string& id) {
  std::lock_guard lock(Lock);
  Id = id;
}

std::string TMemory::BotId() const {
  std::lock_guard lock(Lock);
  return Id;
}

std::vector<std::string> TMemory::VarLines() const {
  std::lock_guard lock(Lock);
  return Vars.Lines();
}

std::vector<std::string> TMemory::PropertyLines() const {
  std::lock_guard lock(Lock);
  return Properties.Lines();
}
