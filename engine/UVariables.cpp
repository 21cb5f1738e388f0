#include "engine/UVariables.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

std::string VarKey(const std::string& name, int index) {
  return name + "[" + std::to_string(index) + "]";
}

// The first line whose key, the text before its first "=", equals key case-insensitively.
std::vector<std::string>::iterator FindLine(std::vector<std::string>& lines, std::string_view key) {
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    const std::size_t eq = it->find('=');
    if (eq != std::string::npos && SameText1251(std::string_view(*it).substr(0, eq), key)) return it;
  }
  return lines.end();
}

void SetLine(std::vector<std::string>& lines, const std::string& key, const std::string& value) {
  auto it = FindLine(lines, key);
  if (value.empty()) {
    if (it != lines.end()) lines.erase(it);
  } else if (it != lines.end()) {
    *it = key + "=" + value;
  } else {
    lines.push_back(key + "=" + value);
  }
}

std::string GetLine(std::vector<std::string>& lines, std::string_view key) {
  auto it = FindLine(lines, key);
  return it == lines.end() ? std::string() : it->substr(it->find('=') + 1);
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

}  // namespace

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
  const std::string key = VarKey(name, index);
  std::lock_guard lock(Lock);
  SetLine(Vars, key, value);
}

std::string TMemory::GetVar(const std::string& name) {
  return GetVarAt(name, 0);
}

std::string TMemory::GetVarAt(const std::string& name, int index) {
  const std::string key = VarKey(name, index);
  std::lock_guard lock(Lock);
  return GetLine(Vars, key);
}

void TMemory::SetProperty(const std::string& name, const std::string& value) {
  std::lock_guard lock(Lock);
  SetLine(Properties, name, value);
}

std::string TMemory::GetProperty(const std::string& name) {
  std::lock_guard lock(Lock);
  return GetLine(Properties, name);
}

void TMemory::ClearVars() {
  std::lock_guard lock(Lock);
  Vars.clear();
}

void TMemory::SaveVars() {
  std::string id;
  std::string content;
  {
    std::lock_guard lock(Lock);
    id = Id;
    for (const std::string& line : Vars) content.append(line).append("\r\n");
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
  Vars.swap(lines);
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
  return Vars;
}

std::vector<std::string> TMemory::PropertyLines() const {
  std::lock_guard lock(Lock);
  return Properties;
}
