#include "loading/UBotFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// An absolute folder named by an environment variable, or an empty path.
fs::path AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return fs::path(value);
}

// Copies the folder `from` to the new folder `to` under a temporary name renamed into place, so that
// an interrupted copy never passes for a whole one. Another process making the same copy at the same
// time is no failure: its copy is used.
bool CopyFolder(const fs::path& from, const fs::path& to, std::string& reason) {
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  fs::path temporary = to;
  temporary += ".tmp" + std::to_string(::getpid());
  if (!error) {
    fs::remove_all(temporary, error);
    fs::copy(from, temporary, fs::copy_options::recursive, error);
  }
  if (!error) fs::rename(temporary, to, error);
  if (!error) return true;
  std::error_code ignored;
  fs::remove_all(temporary, ignored);
  if (fs::is_directory(to, ignored)) return true;
  reason = error.message();
  return false;
}

}  // namespace

fs::path ExecutableFolder() {
  std::error_code error;
  const fs::path executable = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : executable.parent_path();
}

fs::path DataFolderOf(const fs::path& executableFolder) {
  return executableFolder.empty() ? executableFolder
                                  : (executableFolder / TIVONA_DATA_FROM_BIN).lexically_normal();
}

fs::path InstalledDataFolder() {
  return DataFolderOf(ExecutableFolder());
}

fs::path UserBotFolder() {
  fs::path data = AbsoluteFromEnvironment("XDG_DATA_HOME");
  if (data.empty()) {
    const fs::path home = AbsoluteFromEnvironment("HOME");
    if (home.empty()) return {};
    data = home / ".local" / "share";
  }
  return data / "tivona" / "bot";
}

TBotFolder EnterBotFolder(const std::string& given, const fs::path& bundled) {
  TBotFolder result;
  std::error_code error;
  if (!given.empty()) {
    if (::chdir(given.c_str()) != 0) {
      result.Failed = true;
      result.Message = "cannot change to " + given + ": " + std::strerror(errno);
      return result;
    }
  } else if (!fs::exists("startup.xml", error)) {
    const fs::path user = UserBotFolder();
    if (!user.empty() && !fs::is_directory(user, error) && !bundled.empty() &&
        fs::is_directory(bundled, error)) {
      std::string reason;
      if (CopyFolder(bundled, user, reason)) {
        result.Message = "Copied the bundled bot to " + user.string();
      } else {
        result.Message = "Cannot copy the bundled bot to " + user.string() + ": " + reason;
      }
    }
    if (!user.empty() && fs::is_directory(user, error)) {
      fs::current_path(user, error);
      if (error) result.Message = "Cannot change to " + user.string() + ": " + error.message();
    }
  }
  result.Path = fs::current_path(error);
  return result;
}
