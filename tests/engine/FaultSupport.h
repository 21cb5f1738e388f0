// Arrangements of file system faults that hold also for root, who passes over permission bits: the
// immutable attribute and small or read-only tmpfs mounts. Each reports whether the machine allows it,
// so that a test can skip where it does not.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Sets or clears the immutable attribute of a file: no one, root included, may then write, replace
// or remove it. False when the file system or the process's capabilities do not allow it.
inline bool SetImmutable(const std::filesystem::path& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

// Makes a file unwritable for the current user: the immutable attribute for root, the permission
// bits for anyone else. False when neither is possible.
inline bool MakeReadOnly(const std::filesystem::path& path) {
  if (::geteuid() == 0) return SetImmutable(path, true);
  return ::chmod(path.c_str(), 0444) == 0;
}

// Undoes MakeReadOnly, so that the file can be removed.
inline void MakeWritable(const std::filesystem::path& path) {
  if (::geteuid() == 0) SetImmutable(path, false);
  ::chmod(path.c_str(), 0644);
}

// A tmpfs of the given size mounted on an existing empty directory for the lifetime of the object.
class TTmpfsMount {
 public:
  TTmpfsMount(const std::filesystem::path& dir, std::size_t bytes) : Dir(dir) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    Mounted = ::mount("tmpfs", Dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~TTmpfsMount() {
    if (Mounted) ::umount2(Dir.c_str(), MNT_DETACH);
  }
  TTmpfsMount(const TTmpfsMount&) = delete;
  TTmpfsMount& operator=(const TTmpfsMount&) = delete;

  // Nothing can be created, written or renamed in it from now on, by root either.
  bool RemountReadOnly() const {
    return Mounted && ::mount("tmpfs", Dir.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

  std::filesystem::path Dir;
  bool Mounted = false;
};
