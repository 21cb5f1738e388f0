/*
 * Walks a scanner over whole elements, gathers repeated items and reads part content for callers,
 * and separately appends lines to files. Both walks first ask the scanner for a recorded answer
 * and read part by part only when that count is negative.
 */
#include "markup/UCursor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/UText.h"
#include "markup/UStrings.h"
#include "markup/UXmlParser.h"

std::size_t SkipTo(std::string_view name, TXmlParser& scanner) {
  if (scanner.PartKind == pkEmptyTag && SameName(scanner.Name(), name)) return 0;
  if (const long passed = scanner.SkipRecorded(name); passed >= 0) return static_cast<std::size_t>(passed);
  // Counts the open nested elements of the same name: from inside an element a, the parts start a,
  // end a, end a give depth 1, then 0, then the stop, with 3 parts passed.
  int depth = 0;
  std::size_t passed = 0;
  while (scanner.NextPart()) {
    ++passed;
    if (scanner.PartKind == pkStartTag && SameName(scanner.Name(), name)) {
      ++depth;
    } else if (scanner.PartKind == pkEndTag && SameName(scanner.Name(), name)) {
      if (depth == 0) break;
      --depth;
    }
  }
  return passed;
}

std::size_t CollectItems(std::string_view name, std::string_view item, TXmlParser& scanner,
                         std::vector<const char*>& items) {
  if (const long passed = scanner.CollectRecorded(name, item, items); passed >= 0)
    return static_cast<std::size_t>(passed);
  std::size_t passed = 0;
  while (scanner.NextPart()) {
    ++passed;
    if (scanner.PartKind == pkStartTag && scanner.Name() == item) {
      // Taken before SkipTo moves the scanner away from the start tag. An empty tag has another
      // PartKind and is not collected.
      items.push_back(scanner.PartEnd);
      passed += SkipTo(item, scanner);
    } else if (scanner.PartKind == pkEndTag && scanner.Name() == name) {
      break;
    }
  }
  return passed;
}

std::size_t SkipElement(TXmlParser& scanner) {
  std::string keep;
  // The name is needed for the whole walk while NextPart changes the current part, hence the local
  // storage.
  return SkipTo(scanner.KeptName(keep), scanner);
}

std::string ContentText(const TXmlParser& scanner) {
  std::string text;
  AppendContentText(scanner, text);
  return text;
}

void AppendContentText(const TXmlParser& scanner, std::string& out) {
  if (scanner.PartKind != pkText) {
    out += scanner.Content();
    return;
  }
  if (scanner.PartStart != nullptr && IsXmlSpace(*scanner.PartStart)) out += ' ';
  out += scanner.Content();
  if (scanner.PartEnd != nullptr && IsXmlSpace(*scanner.PartEnd)) out += ' ';
}

namespace {

[[noreturn]] void ThrowIoError(const std::string& path) {
  throw std::system_error(errno, std::generic_category(), "AppendLine " + path);
}

}  // namespace

void AppendLine(const std::string& path, std::string_view line) {
  // O_NONBLOCK: a named pipe without a reader in the file's place fails at once instead of waiting.
  const int fd = ::open(ToOsPath(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) ThrowIoError(path);
  // One buffer for line and CR LF, so that with O_APPEND a single full write puts both down
  // together.
  std::string data;
  data.reserve(line.size() + 2);
  data.append(line);
  data.append("\r\n");
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t wrote = ::write(fd, data.data() + done, data.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A zero result sets no errno, so EIO is reported. The code is saved because close may
      // overwrite errno.
      if (wrote == 0) errno = EIO;
      const int error = errno;
      ::close(fd);
      errno = error;
      ThrowIoError(path);
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (::close(fd) != 0) ThrowIoError(path);
}
