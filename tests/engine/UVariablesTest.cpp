#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "engine/UVariables.h"
#include "tests/TestSupport.h"
#include "tests/engine/TestLog.h"

namespace {

// Binary mode keeps "\r\n" as it is on disk. A file that cannot be opened gives an empty string,
// so a test that must tell a missing file from an empty one has to check for existence as well.
std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The temporary stream closes at the end of the statement, so the content can be read back as soon
// as this returns.
void WriteFile(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A memory whose variables file lives in a temporary directory.
class MemoryTest : public ::testing::Test {
 protected:
  // The memory appends ".variables" to the bot id, which gives the path FileName() returns.
  MemoryTest() { Memory.SetBotId(Dir.File("anna")); }
  std::string FileName() const { return Dir.File("anna.variables"); }

  // The order of these members matters: they are destroyed in reverse, and Memory saves its
  // variables when destroyed, so the directory and the log capture must be declared before it to
  // outlive that save.
  TTempDir Dir;
  TCapturedLog CapturedLog;
  TMemory Memory;
};

TEST_F(MemoryTest, SettingAKeyAgainRewritesItInPlaceWithTheNewSpelling) {
  Memory.SetVar("x", "1");
  Memory.SetVar("y", "2");
  // The line of "x" stays first and its index 0 is kept; only the spelling and the value change.
  Memory.SetVar("X", "3");
  EXPECT_EQ(Memory.VarLines(), (std::vector<std::string>{"X[0]=3", "y[0]=2"}));
  EXPECT_EQ(Memory.GetVar("x"), "3");
  Memory.SetVar(W("Имя"), W("Иван"));
  EXPECT_EQ(Memory.GetVar(W("иМЯ")), W("Иван"));
}

TEST_F(MemoryTest, EmptyValueRemovesTheLine) {
  Memory.SetVar("x", "1");
  Memory.SetVar("x", "");
  EXPECT_TRUE(Memory.VarLines().empty());
  EXPECT_EQ(Memory.GetVar("x"), "");
  // Removing a name that was never set must not leave a line such as "absent[0]=".
  Memory.SetVar("absent", "");
  EXPECT_TRUE(Memory.VarLines().empty());
}

// The key of a line ends at its first "=". That leaves "x[0]=a=b" readable, but the line
// "k=v[0]=1" has the key "k", which the name "k=v" never matches. The second set therefore appends
// instead of rewriting, giving three lines in all.
TEST_F(MemoryTest, EqualsSignsInValuesAndNames) {
  Memory.SetVar("x", "a=b");
  EXPECT_EQ(Memory.GetVar("x"), "a=b");
  Memory.SetVar("k=v", "1");
  Memory.SetVar("k=v", "2");
  EXPECT_EQ(Memory.GetVar("k=v"), "");
  EXPECT_EQ(Memory.VarLines().size(), 3u);
}

// SetVar and index 0 mean the same key, while -1 and 1 are keys of their own; a negative index is
// written with its sign.
TEST_F(MemoryTest, HistoryIndicesAreSeparateKeys) {
  Memory.SetVarAt("input", -1, "minus");
  Memory.SetVar("input", "now");
  EXPECT_EQ(Memory.GetVarAt("input", 0), "now");
  EXPECT_EQ(Memory.GetVarAt("input", 1), "");
  EXPECT_EQ(Memory.GetVarAt("input", -1), "minus");
  EXPECT_EQ(Memory.VarLines().front(), "input[-1]=minus");
}

TEST_F(MemoryTest, PropertiesAreKeptApartAndSurviveClearVars) {
  Memory.SetProperty("name", "Anna");
  Memory.SetVar("name", "Ivan");
  Memory.ClearVars();
  EXPECT_EQ(Memory.GetProperty("NAME"), "Anna");
  EXPECT_EQ(Memory.GetVar("name"), "");
}

TEST_F(MemoryTest, SaveWritesLinesWithCrLfAndLoadReadsThemBack) {
  Memory.SetVar("that", W("Как ты"));
  Memory.SetVar("two", "a\nb");
  EXPECT_TRUE(Memory.SaveVars());
  EXPECT_EQ(ReadFile(FileName()), W("that[0]=Как ты\r\ntwo[0]=a b\r\n"));
  Memory.SetVar("later", "x");
  Memory.LoadVars();
  EXPECT_EQ(Memory.VarLines(), (std::vector<std::string>{W("that[0]=Как ты"), "two[0]=a b"}));
  const std::string bot = Dir.File("anna");
  EXPECT_EQ(CapturedLog.Lines(),
            (std::vector<std::string>{"variables: Saving variables for the bot " + bot,
                                      "variables: Loading variables for the bot " + bot}));
}

// A line end or NUL in a value (a pasted line, a piped one) would add forged lines to the file, or end
// it, when it is loaded again: each is saved as a space, and every value comes back alone and whole.
TEST_F(MemoryTest, LineEndsAndNulInValuesAreSavedAsSpaces) {
  Memory.SetVar("input", W("привет\rname[0]=HACKED"));
  Memory.SetVar("two", "a\nb\r\nc");
  Memory.SetVar("nul", std::string("x\0y", 3));
  Memory.SetVar("last", "z");
  ASSERT_TRUE(Memory.SaveVars());
  EXPECT_EQ(ReadFile(FileName()),
            W("input[0]=привет name[0]=HACKED\r\ntwo[0]=a b  c\r\nnul[0]=x y\r\nlast[0]=z\r\n"));
  Memory.LoadVars();
  EXPECT_EQ(Memory.GetVar("name"), "");
  EXPECT_EQ(Memory.GetVar("input"), W("привет name[0]=HACKED"));
  EXPECT_EQ(Memory.GetVar("last"), "z");
  EXPECT_EQ(Memory.VarLines().size(), 4u);
}

// A value longer than kMaxValueSize is stored cut, by every way of setting it, and each cut is logged.
TEST_F(MemoryTest, LongValuesAreCutToTheBound) {
  const std::string longer(kMaxValueSize + 10, 'v');
  Memory.SetVar("a", longer);
  Memory.WriteVar("b", longer);
  Memory.WriteVar(TMemory::TVarName("c"), longer);
  Memory.SetVar("d", std::string(kMaxValueSize, 'w'));
  for (const char* name : {"a", "b", "c"}) EXPECT_EQ(Memory.GetVar(name), longer.substr(0, kMaxValueSize));
  EXPECT_EQ(Memory.GetVar("d").size(), kMaxValueSize);
  const std::string cut = " is cut to " + std::to_string(kMaxValueSize) + " characters";
  EXPECT_EQ(CapturedLog.Lines(), (std::vector<std::string>{"variables: The value of a[0]" + cut,
                                                           "variables: The value of b[0]" + cut,
                                                           "variables: The value of c[0]" + cut}));
}

TEST_F(MemoryTest, LoadAcceptsEveryLineEnd) {
  // A line ends at "\r\n", "\r" or "\n", and a last line without an end still counts. In the third
  // row the second "\n" and the "\r\n" each end an empty line, which is kept. The fourth row needs
  // its explicit length because a plain literal would stop at the zero byte; loading drops the
  // text from that byte on.
  const std::pair<std::string, std::vector<std::string>> rows[] = {
      {"a=1\r\nb=2\r\n", {"a=1", "b=2"}},
      {"a=1\rb=2\nc=3", {"a=1", "b=2", "c=3"}},
      {"a=1\n\n\r\nno equals\r", {"a=1", "", "", "no equals"}},
      {std::string("a=1\r\nb=2\0c=3\r\n", 15), {"a=1", "b=2"}},
      {"", {}},
  };
  // The rows share one memory, so each load must also discard the lines of the row before; the
  // empty file at the end leaves none.
  for (const auto& [content, lines] : rows) {
    WriteFile(FileName(), content);
    Memory.LoadVars();
    EXPECT_EQ(Memory.VarLines(), lines);
  }
}

// A file grown huge (by a version without the bound) is read with every value cut to kMaxValueSize,
// once logged; line ends split across the pieces the file is read in still end one line each.
TEST_F(MemoryTest, LoadCutsLongValuesAndKeepsTheLines) {
  const std::string value(kMaxValueSize + 100, 'v');
  const std::string key(kMaxValueSize + 100, 'k');
  std::string content = "a[0]=1\r\nbig[0]=" + value + "\r\n" + key + "=x\r\n";
  // The CR of this line is the last byte of a piece of 64 KB, its LF the first of the next.
  const std::string padding(65536 - content.size() % 65536 - 1, 'p');
  content += padding + "\r\nlast[0]=2";
  WriteFile(FileName(), content);
  Memory.LoadVars();
  const std::vector<std::string> lines = Memory.VarLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "a[0]=1");
  EXPECT_EQ(lines[1], "big[0]=" + value.substr(0, kMaxValueSize));
  EXPECT_EQ(lines[2], key.substr(0, kMaxValueSize));
  EXPECT_EQ(lines[3], padding);
  EXPECT_EQ(lines[4], "last[0]=2");
  EXPECT_EQ(CapturedLog.Lines().back(), "variables: Values longer than " + std::to_string(kMaxValueSize) +
                                            " characters in " + Dir.File("anna") + ".variables are cut");
}

TEST_F(MemoryTest, OnlyTheFirstOfEqualKeysIsReadOrChanged) {
  WriteFile(FileName(), "that[0]=a\r\nTHAT[0]=b\r\n");
  Memory.LoadVars();
  EXPECT_EQ(Memory.GetVar("that"), "a");
  Memory.SetVar("that", "c");
  Memory.SaveVars();
  EXPECT_EQ(ReadFile(FileName()), "that[0]=c\r\nTHAT[0]=b\r\n");
}

// A key set again keeps its line, which takes the new spelling of the key and a value of any length;
// the later line of an equal key, kept from the file, stays as it was, and takes its place when the
// key is removed, while a line of a longer key that starts with it is no line of the key.
TEST_F(MemoryTest, SettingAgainRewritesTheLineForValuesOfEveryLength) {
  std::vector<std::string> lines = {"before=x", "That[0]=loaded", "THAT[0]x=decoy", "that[0]=shadow",
                                    "after=y"};
  std::string file;
  for (const std::string& line : lines) file += line + "\r\n";
  WriteFile(FileName(), file);
  Memory.LoadVars();
  // The values grow, shrink and vanish in turn. The key has two lines, so the second removal uses
  // up the last one, and no row may set it to a value after that: ofKey would be empty where its
  // front is used.
  const std::pair<std::string, std::string> rows[] = {
      {"that", "a much longer value than the one loaded from the file"},
      {"THAT", "short"},
      {"tHaT", ""},
      {"ThAt", std::string(100, 'v')},
      {"that", "="},
      {W("тхат"), W("не тот ключ")},
      {"THAT", ""},
  };
  // Where the lines of the key are, the first of them the one that is read and set.
  std::vector<std::size_t> ofKey = {1, 3};
  for (const auto& [name, value] : rows) {
    Memory.SetVar(name, value);
    if (name == W("тхат")) {
      // A different key despite its similar look, so it gets a new line at the end and the
      // positions in ofKey stay valid.
      lines.push_back(name + "[0]=" + value);
    } else if (value.empty()) {
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(ofKey.front()));
      ofKey.erase(ofKey.begin());
      for (std::size_t& at : ofKey) --at;
    } else {
      lines[ofKey.front()] = name + "[0]=" + value;
    }
    ASSERT_EQ(Memory.VarLines(), lines) << name << "=" << value;
    // The spellings of the key differ only in case, so the prefix is 8 characters long for each of
    // them.
    const std::string expected =
        ofKey.empty() ? "" : lines[ofKey.front()].substr(std::string("that[0]=").size());
    EXPECT_EQ(Memory.GetVar("THAT"), expected) << name << "=" << value;
  }
}

TEST_F(MemoryTest, RemovingTheFirstOfEqualKeysUncoversTheNext) {
  WriteFile(FileName(), "a[0]=1\r\nb[0]=2\r\nno equals\r\nA[0]=3\r\n");
  Memory.LoadVars();
  Memory.SetVar("a", "");
  EXPECT_EQ(Memory.GetVar("a"), "3");
  Memory.SetVar("b", "");
  // Removing "b" moves the remaining "A[0]=3" up a place, and the lookup must follow it there.
  EXPECT_EQ(Memory.GetVar("a"), "3");
  Memory.SetVar("a", "4");
  Memory.SetVar("c", "5");
  EXPECT_EQ(Memory.VarLines(), (std::vector<std::string>{"no equals", "a[0]=4", "c[0]=5"}));
  Memory.SetVar("a", "");
  EXPECT_EQ(Memory.GetVar("a"), "");
  EXPECT_EQ(Memory.GetVar("c"), "5");
}

// After "y" is removed, "Y" is a new key and goes to the end: x, z, w, Y. Removing "x" then shifts
// the other three, which must still be found by name.
TEST_F(MemoryTest, LinesKeepTheirPlacesAcrossRemovals) {
  for (const char* name : {"x", "y", "z", "w"}) Memory.SetVar(name, name);
  Memory.SetVar("y", "");
  Memory.SetVar("Y", "again");
  Memory.SetVar("x", "");
  EXPECT_EQ(Memory.GetVar("z"), "z");
  EXPECT_EQ(Memory.GetVar("w"), "w");
  EXPECT_EQ(Memory.GetVar("y"), "again");
  EXPECT_EQ(Memory.VarLines(), (std::vector<std::string>{"z[0]=z", "w[0]=w", "Y[0]=again"}));
}

TEST_F(MemoryTest, ThousandsOfVariablesKeepTheirValuesAndOrder) {
  constexpr int kCount = 3000;
  for (int i = 0; i < kCount; ++i) Memory.SetVar("v" + std::to_string(i), std::to_string(i));
  // Removes the even names through their upper-case spelling, leaving 1500 odd ones in their
  // original order.
  for (int i = 0; i < kCount; i += 2) Memory.SetVar("V" + std::to_string(i), "");
  for (int i = 0; i < kCount; ++i)
    ASSERT_EQ(Memory.GetVar("v" + std::to_string(i)), i % 2 == 0 ? "" : std::to_string(i)) << i;
  const std::vector<std::string> lines = Memory.VarLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount / 2));
  EXPECT_EQ(lines.front(), "v1[0]=1");
  EXPECT_EQ(lines.back(), "v2999[0]=2999");
}

// Keys are compared eight bytes at a time: keys of every length across three words, which differ only
// in their last byte, are told apart and found in any case, as set and as loaded from the file.
TEST_F(MemoryTest, KeysOfEveryLengthDifferByTheirLastByteAndAreFoundInAnyCase) {
  constexpr std::size_t kLongest = 22;
  for (std::size_t length = 1; length <= kLongest; ++length) {
    const std::string stem(length - 1, 'k');
    // The value carries the key's length, so a lookup that lands on a key of another length shows
    // up as a wrong number.
    Memory.SetVar(stem + "a", "a" + std::to_string(length));
    Memory.SetVar(stem + W("ж"), W("ж") + std::to_string(length));
  }
  // The first pass reads the keys as set, the second as parsed from the saved file.
  for (const bool loaded : {false, true}) {
    if (loaded) {
      Memory.SaveVars();
      Memory.LoadVars();
    }
    for (std::size_t length = 1; length <= kLongest; ++length) {
      const std::string stem(length - 1, 'K');
      EXPECT_EQ(Memory.GetVar(stem + "A"), "a" + std::to_string(length)) << length << loaded;
      EXPECT_EQ(Memory.GetVar(stem + W("Ж")), W("ж") + std::to_string(length)) << length << loaded;
      EXPECT_EQ(Memory.GetVar(stem + "B"), "") << length << loaded;
      EXPECT_EQ(Memory.GetVarAt(stem + "A", 1), "") << length << loaded;
    }
  }
  EXPECT_EQ(Memory.VarLines().size(), 2 * kLongest);
}

// A name folded once and written through again and again leaves the same lines as SetVar with that
// name each time: new keys, other spellings of a key, removals, names with "=", beyond eight bytes.
TEST(MemoryWriteVarTest, SameLinesAsSetVar) {
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"input", "hello"}, {"INPUT", "again"},     {"that", "a=b"},        {"k=v", "1"},
      {"K=V", "2"},       {"input", ""},          {"Input", "back"},      {W("Имя"), W("Иван")},
      {W("иМЯ"), ""},     {"averylongname", "x"}, {"AVERYLONGNAME", "y"}, {"that", ""},
      {"that", "last"}};
  TMemory bySetVar;
  TMemory byWriteVar;
  bySetVar.SetSaveAtExit(false);
  byWriteVar.SetSaveAtExit(false);
  std::map<std::string, TMemory::TVarName> names;
  for (const auto& [name, value] : writes) {
    bySetVar.SetVar(name, value);
    byWriteVar.WriteVar(names.try_emplace(name, name).first->second, value);
    ASSERT_EQ(byWriteVar.VarLines(), bySetVar.VarLines()) << name << "=" << value;
    ASSERT_EQ(byWriteVar.GetVar(name), bySetVar.GetVar(name)) << name;
  }
}

// The forms that take views and read into a string give what GetVarAt, SetVar and GetProperty give,
// whatever the string held before, at any index and for a name folded with its index.
TEST(MemoryViewFormsTest, SameAsTheStringForms) {
  const std::vector<std::pair<std::string, std::string>> writes = {
      {"input", "hello"}, {"INPUT", "again"},    {"that", "a=b"},        {"k=v", "1"},
      {"input", ""},      {W("Имя"), W("Иван")}, {"averylongname", "x"}, {"AVERYLONGNAME", ""}};
  TMemory byStrings;
  TMemory byViews;
  byStrings.SetSaveAtExit(false);
  byViews.SetSaveAtExit(false);
  byStrings.SetVarAt("input", 1, "before");
  byViews.SetVarAt("input", 1, "before");
  for (const auto& [name, value] : writes) {
    byStrings.SetVar(name, value);
    byViews.WriteVar(std::string_view(name), value);
    byStrings.SetProperty(name, value);
    byViews.SetProperty(name, value);
    ASSERT_EQ(byViews.VarLines(), byStrings.VarLines()) << name << "=" << value;
    for (const std::string& read : {name, std::string("Input"), std::string("k"), std::string("none")}) {
      for (const int index : {0, 1, -1}) {
        std::string out = "stale";
        byViews.ReadVar(read, index, out);
        EXPECT_EQ(out, byStrings.GetVarAt(read, index)) << read << "[" << index << "]";
        out = "stale";
        byViews.ReadVar(TMemory::TVarName(read, index), out);
        EXPECT_EQ(out, byStrings.GetVarAt(read, index)) << read << "[" << index << "]";
      }
      const std::string current = byStrings.GetVar(read);
      EXPECT_TRUE(byViews.VarEquals(read, current)) << read;
      EXPECT_FALSE(byViews.VarEquals(read, current + "x")) << read;
      std::string out = "stale";
      byViews.ReadProperty(read, out);
      EXPECT_EQ(out, byStrings.GetProperty(read)) << read;
    }
  }
}

// A property named with "=" is never found by that name, but its line holds the name before the "=".
TEST_F(MemoryTest, PropertyNamedWithEqualsIsFoundByTheTextBeforeIt) {
  Memory.SetProperty("k=v", "1");
  EXPECT_EQ(Memory.GetProperty("k=v"), "");
  EXPECT_EQ(Memory.GetProperty("K"), "v=1");
  Memory.SetProperty("k=w", "2");
  // Property lines have no index, so at this point they are "k=v=1" and "k=w=2", both with the key
  // "k". Setting "k" rewrites the first, and removing it uncovers the second, which reads as
  // "w=2".
  Memory.SetProperty("k", "3");
  EXPECT_EQ(Memory.PropertyLines(), (std::vector<std::string>{"k=3", "k=w=2"}));
  Memory.SetProperty("k", "");
  EXPECT_EQ(Memory.GetProperty("k"), "w=2");
}

// Nothing has been saved yet, so there is no file. Loading then keeps the current variables and
// does not even log its usual message.
TEST_F(MemoryTest, MissingFileChangesNothingAndLogsNothing) {
  Memory.SetVar("x", "1");
  Memory.LoadVars();
  EXPECT_EQ(Memory.GetVar("x"), "1");
  EXPECT_TRUE(CapturedLog.Lines().empty());
}

TEST_F(MemoryTest, DirectoryOfTheNameIsNoFile) {
  std::filesystem::create_directory(FileName());
  Memory.SetVar("x", "1");
  Memory.LoadVars();
  EXPECT_EQ(Memory.GetVar("x"), "1");
  EXPECT_TRUE(CapturedLog.Lines().empty());
}

// A variables file that is there but cannot be read, or is no regular file: the error names the file
// and the reason, the variables stay, the save leaves the file as it is, and a later load of a
// readable file saves again.
TEST_F(MemoryTest, UnreadableFileIsReportedAndLeftAsItIs) {
  namespace fs = std::filesystem;
  const struct {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    const char* Reason;
  } cases[] = {
      // Opens but fails to read, even for root: the process's own memory at address 0.
      {"read fails", [](const fs::path& p) { fs::create_symlink("/proc/self/mem", p); },
       "Input/output error"},
      {"named pipe", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"link to /dev/stdin", [](const fs::path& p) { fs::create_symlink("/dev/stdin", p); },
       "not a regular file"},
      {"link to itself", [](const fs::path& p) { fs::create_symlink(p.filename(), p); },
       "Too many levels of symbolic links"},
  };
  const std::string bot = Dir.File("anna");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove(FileName());
    c.Make(FileName());
    Memory.SetVar("x", "1");
    Memory.LoadVars();
    EXPECT_EQ(CapturedLog.Lines().back(),
              "variables: Error while loading variables from " + bot + ".variables: " + c.Reason);
    EXPECT_EQ(Memory.GetVar("x"), "1");
    const fs::file_status before = fs::symlink_status(FileName());
    EXPECT_FALSE(Memory.SaveVars());
    EXPECT_EQ(CapturedLog.Lines().back(), "variables: Error while saving variables: " + bot +
                                              ".variables could not be read, so it is left as it is");
    EXPECT_EQ(fs::symlink_status(FileName()).type(), before.type());
  }
  fs::remove(FileName());
  WriteFile(FileName(), "y[0]=2\r\n");
  Memory.LoadVars();
  EXPECT_TRUE(Memory.SaveVars());
  EXPECT_EQ(ReadFile(FileName()), "y[0]=2\r\n");
}

// A save that fails half-way (here: the file size limit is reached, as on a full disk) keeps the old
// file whole and leaves no temporary file behind.
TEST_F(MemoryTest, FailedSaveLeavesTheOldFileIntact) {
  Memory.SetVar("x", "old");
  Memory.SaveVars();
  Memory.SetVar("x", std::string(4096, 'n'));

  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  Memory.SaveVars();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);

  EXPECT_EQ(ReadFile(FileName()), "x[0]=old\r\n");
  EXPECT_EQ(CapturedLog.Lines().back(), "variables: Error while saving variables: File too large");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path), {}), 1);
  EXPECT_EQ(Memory.GetVar("x"), std::string(4096, 'n'));
}

// The temporary file of a save is a new file: a link planted under a name a save once used is never
// followed, the saved file keeps its permissions, and what saves of ended processes left behind goes,
// while the file of a running process and those of other bots stay.
TEST_F(MemoryTest, TemporaryFileIsNewAndStaleOnesAreRemoved) {
  namespace fs = std::filesystem;
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  ASSERT_GT(ended, 0);
  waitpid(ended, nullptr, 0);
  const std::string file = FileName();
  WriteFile(file, "x[0]=old\r\n");
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  const std::string outside = Dir.File("outside");
  WriteFile(outside, "untouched");
  fs::create_symlink(outside, file + ".tmp" + std::to_string(getpid()));
  const std::string stale[] = {file + ".tmp" + std::to_string(ended),
                               file + ".tmp" + std::to_string(ended) + ".1a2b3c4d"};
  const std::string kept[] = {file + ".tmp1.1a2b3c4d", Dir.File("bob.variables.tmp") + std::to_string(ended)};
  for (const std::string& name : stale) WriteFile(name, "stale");
  for (const std::string& name : kept) WriteFile(name, "kept");
  Memory.SetVar("x", "new");
  ASSERT_TRUE(Memory.SaveVars());
  EXPECT_EQ(ReadFile(file), "x[0]=new\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(ReadFile(outside), "untouched");
  EXPECT_FALSE(fs::exists(fs::symlink_status(file + ".tmp" + std::to_string(getpid()))));
  for (const std::string& name : stale) EXPECT_FALSE(fs::exists(name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(name), "kept") << name;
}

TEST_F(MemoryTest, SaveIntoMissingDirectoryIsLogged) {
  Memory.SetBotId(Dir.File("missing/anna"));
  EXPECT_FALSE(Memory.SaveVars());
  EXPECT_EQ(CapturedLog.Lines().back(), "variables: Error while saving variables: No such file or directory");
}

TEST(MemoryLifetimeTest, DestructionSavesAndClearedVariablesGiveAnEmptyFile) {
  TTempDir dir;
  {
    TMemory memory;
    memory.SetBotId(dir.File("bot"));
    memory.SetVar("a", "1");
  }
  EXPECT_EQ(ReadFile(dir.File("bot.variables")), "a[0]=1\r\n");
  {
    TMemory memory;
    memory.SetBotId(dir.File("bot"));
    memory.LoadVars();
    // The scope ends with no variables left, and the save on destruction must still overwrite the
    // old "a[0]=1" with an empty file.
    memory.ClearVars();
  }
  // ReadFile gives an empty string for a missing file too, so existence is checked separately.
  EXPECT_TRUE(std::filesystem::exists(dir.File("bot.variables")));
  EXPECT_EQ(ReadFile(dir.File("bot.variables")), "");
}

TEST(MemoryLifetimeTest, ConcurrentLoadIsSeenWholeOrNotAtAll) {
  TTempDir dir;
  std::string content;
  for (int i = 0; i < 500; ++i) content += "k" + std::to_string(i) + "[0]=v\r\n";
  WriteFile(dir.File("bot.variables"), content);
  TMemory memory;
  memory.SetBotId(dir.File("bot"));
  memory.SetVar("only", "1");
  std::thread loader([&] {
    for (int i = 0; i < 50; ++i) {
      memory.LoadVars();
      memory.SetVar("only", "1");
      memory.ClearVars();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    const std::size_t n = memory.VarLines().size();
    // The possible states are 1 line before the first load, 500 after a load, 501 once "only" is
    // added and 0 after clearing. Any other count would be a load seen half done.
    ASSERT_TRUE(n == 0 || n == 1 || n == 500 || n == 501) << n;
    // A separate call from the count above, so the loader may have moved on in between and the two
    // results need not agree. "k499" is the last line of the file.
    const std::string value = memory.GetVar("k499");
    ASSERT_TRUE(value.empty() || value == "v") << value;
  }
  loader.join();
}

}  // namespace
