#include "engine/UVariables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "logging/ULogging.h"

std::unique_ptr<TMemory> Memory;

namespace {

constexpr std::string_view kChannel = "variables";

void LogMessage(std::string_view message) {
  if (Log) Log->Log(kChannel, message);
}

// The lines of a file's text: CR LF, CR or LF end a line, a last line without an end counts, and a
// NUL ends the text.
std::vector<std::string> SplitLines(std::string_view text) {
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", i);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(i));
      break;
    }
    lines.emplace_back(text.substr(i, end - i));
    i = end + 1;
    if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
  }
  return lines;
}

// Writes content to a temporary file beside path, syncs it and renames it over path, so that path
// holds either the old or the new content whatever happens.
bool WriteFileAtomically(const std::string& path, const std::string& content) {
  // A file its owner made read-only stays as it is, as it would if it were rewritten in place; the
  // rename alone would replace it.
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return false;
  const std::string temp = path + ".tmp" + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a directory that cannot be synced does not undo the save.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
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
  std::lock_guard lock(Lock);
  Vars.Set(name, TIndexSuffix(index), value);
  VarsChanged();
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
  std::lock_guard lock(Lock);
  Vars.Set(name.Key, value);
  VarsChanged();
}

void TMemory::ReadVar(std::string_view name, int index, std::string& value) {
  std::lock_guard lock(Lock);
  value.assign(Vars.Value(name, TIndexSuffix(index)));
}

void TMemory::WriteVar(std::string_view name, std::string_view value) {
  std::lock_guard lock(Lock);
  Vars.Set(name, TIndexSuffix(0), value);
  VarsChanged();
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

void TMemory::SaveVars() {
  std::string id;
  std::string content;
  {
    std::lock_guard lock(Lock);
    id = Id;
    for (const std::string& line : Vars.Lines()) content.append(line).append("\r\n");
  }
  LogMessage("Saving variables for the bot " + id);
  bool saved = false;
  try {
    saved = WriteFileAtomically(ToOsPath(id + ".variables"), content);
  } catch (const std::exception&) {
    saved = false;
  }
  if (!saved) LogMessage("Error while saving variables");
}

void TMemory::LoadVars() {
  const std::string id = BotId();
  const std::string path = ToOsPath(id + ".variables");
  // A directory of that name is no file.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) return;
  LogMessage("Loading variables for the bot " + id);
  // O_NONBLOCK: a named pipe in the file's place must not stop the load waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + id + ".variables");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      throw std::system_error(error, std::generic_category(), "Cannot read " + id + ".variables");
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::vector<std::string> lines = SplitLines(text);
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
