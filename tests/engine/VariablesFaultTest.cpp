// Saving the variables where the file system refuses: the old file stays whole and the failure is
// logged. The arrangements hold for root too (see FaultSupport.h).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/UVariables.h"
#include "tests/TestSupport.h"
#include "tests/engine/FaultSupport.h"
#include "tests/engine/TestLog.h"

namespace {

constexpr std::string_view kOld = "x[0]=old\r\n";

class VariablesFaultTest : public ::testing::Test {
 protected:
  VariablesFaultTest() {
    std::ofstream(Dir.Path / "anna.variables", std::ios::binary) << kOld;
    Memory.SetBotId(Dir.File("anna"));
    Memory.SetVar("x", "new");
  }
  ~VariablesFaultTest() override { MakeWritable(Dir.Path / "anna.variables"); }

  // The cause of a refused write: the immutable attribute for root, the permission bits otherwise.
  static std::string Refused() {
    return std::string("variables: Error while saving variables: ") +
           (geteuid() == 0 ? "Operation not permitted" : "Permission denied");
  }

  void ExpectOldFileAndMessage() const {
    EXPECT_EQ(ReadFile(Dir.Path / "anna.variables"), kOld);
    EXPECT_EQ(Log.Lines().back(), Refused());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 1);
  }

  TTempDir Dir;
  TCapturedLog Log;
  TMemory Memory;
};

// The temporary file and its rename would replace a read-only file; the save refuses instead.
TEST_F(VariablesFaultTest, ReadOnlyFileIsNotReplaced) {
  if (!MakeReadOnly(Dir.Path / "anna.variables")) GTEST_SKIP() << "the file cannot be made read-only here";
  Memory.SaveVars();
  ExpectOldFileAndMessage();
  MakeWritable(Dir.Path / "anna.variables");
  Memory.SaveVars();
  EXPECT_EQ(ReadFile(Dir.Path / "anna.variables"), "x[0]=new\r\n");
}

// The permission bits, which root passes over: run as an ordinary user in a child process.
TEST_F(VariablesFaultTest, FileReadOnlyByItsPermissionsIsNotReplaced) {
  const std::filesystem::path file = Dir.Path / "anna.variables";
  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown(Dir.Path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Memory.SaveVars();
    _exit(Log.Lines().back() == "variables: Error while saving variables: Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(ReadFile(file), kOld);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 1);
}

// A file its permissions let be written but not read: the load reports it, and the save at exit does
// not replace it by the variables of this run. As an ordinary user in a child process.
TEST_F(VariablesFaultTest, FileUnreadableByItsPermissionsIsReportedAndNotReplaced) {
  const std::filesystem::path file = Dir.Path / "anna.variables";
  if (geteuid() == 0) {
    constexpr uid_t kNobody = 65534;
    ASSERT_EQ(chown(Dir.Path.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(file.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0200), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    Memory.LoadVars();
    const bool reported = Log.Lines().back() == "variables: Error while loading variables from " +
                                                    Dir.File("anna") + ".variables: Permission denied";
    _exit(reported && !Memory.SaveVars() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_EQ(ReadFile(file), kOld);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 1);
}

TEST_F(VariablesFaultTest, FullFileSystemKeepsTheOldFile) {
  const std::filesystem::path small = Dir.Path / "small";
  std::filesystem::create_directory(small);
  TTmpfsMount mount(small, 64 << 10);
  if (!mount.Mounted) GTEST_SKIP() << "no tmpfs can be mounted here";
  std::ofstream(small / "anna.variables", std::ios::binary) << kOld;
  Memory.SetBotId((small / "anna").string());
  Memory.SetVar("x", std::string(100 << 10, 'n'));
  EXPECT_FALSE(Memory.SaveVars());
  EXPECT_EQ(ReadFile(small / "anna.variables"), kOld);
  EXPECT_EQ(Log.Lines().back(), "variables: Error while saving variables: No space left on device");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(small), {}), 1);
}

}  // namespace
