// Choosing the bot's folder: the one given, the working directory with a startup.xml, or the user's
// copy of the installed bot, made on the first start. Real folders in a scratch directory.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "loading/UBotFolder.h"
#include "tests/loading/LoadingSupport.h"

namespace fs = std::filesystem;

namespace {

// Sets an environment variable (or unsets it for nullopt) for the lifetime of the object.
class TEnvironmentVariable {
 public:
  TEnvironmentVariable(const char* name, const std::optional<std::string>& value) : Name(name) {
    if (const char* old = std::getenv(name)) Saved = old;
    Set(value);
  }
  ~TEnvironmentVariable() { Set(Saved); }
  TEnvironmentVariable(const TEnvironmentVariable&) = delete;
  TEnvironmentVariable& operator=(const TEnvironmentVariable&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(Name, value->c_str(), 1);
    } else {
      unsetenv(Name);
    }
  }
  const char* Name;
  std::optional<std::string> Saved;
};

class BotFolderTest : public ::testing::Test {
 protected:
  BotFolderTest() {
    Dir.Write("bundled/startup.xml", "<bots/>");
    Dir.Write("bundled/aiml/a.aiml", "<aiml/>");
    fs::create_directories(Dir.Path / "home");
    fs::create_directories(Dir.Path / "elsewhere");
    fs::current_path(Dir.Path / "elsewhere");
  }

  fs::path Bundled() const { return Dir.Path / "bundled"; }

  TScratchDir Dir;
  TEnvironmentVariable Home{"HOME", (Dir.Path / "home").string()};
  TEnvironmentVariable DataHome{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(BotFolderTest, TheUserCopyLivesInTheXdgDataFolder) {
  struct TCase {
    const char* Name;
    std::optional<std::string> XdgDataHome;
    std::optional<std::string> Home;
    fs::path Expected;
  };
  const fs::path home = Dir.Path / "home";
  const TCase cases[] = {
      {"default under HOME", std::nullopt, home.string(), home / ".local/share/tivona/bot"},
      {"XDG_DATA_HOME", "/data", home.string(), "/data/tivona/bot"},
      {"relative XDG_DATA_HOME is ignored", "data", home.string(), home / ".local/share/tivona/bot"},
      {"empty XDG_DATA_HOME is ignored", "", home.string(), home / ".local/share/tivona/bot"},
      {"neither", std::nullopt, std::nullopt, fs::path()},
  };
  for (const TCase& c : cases) {
    TEnvironmentVariable data("XDG_DATA_HOME", c.XdgDataHome);
    TEnvironmentVariable homeVar("HOME", c.Home);
    EXPECT_EQ(UserBotFolder(), c.Expected) << c.Name;
  }
}

TEST_F(BotFolderTest, FirstStartCopiesTheBundledBotAndLaterStartsKeepTheCopy) {
  const fs::path user = Dir.Path / "home/.local/share/tivona/bot";
  TBotFolder first = EnterBotFolder("", Bundled());
  EXPECT_FALSE(first.Failed);
  EXPECT_EQ(first.Path, user);
  EXPECT_EQ(fs::current_path(), user);
  EXPECT_EQ(first.Message, "Copied the bundled bot to " + user.string());
  EXPECT_EQ(Dir.Read("home/.local/share/tivona/bot/aiml/a.aiml"), "<aiml/>");
  EXPECT_EQ(std::distance(fs::directory_iterator(user.parent_path()), fs::directory_iterator()), 1)
      << "no temporary folder is left beside the copy";

  // The user's changes survive the next start; nothing is copied again.
  Dir.Write("home/.local/share/tivona/bot/startup.xml", "<bots>mine</bots>");
  Dir.Write("home/.local/share/tivona/bot/tivona.variables", "name[0]=Ivan\r\n");
  fs::current_path(Dir.Path / "elsewhere");
  TBotFolder second = EnterBotFolder("", Bundled());
  EXPECT_EQ(second.Path, user);
  EXPECT_EQ(second.Message, "");
  EXPECT_EQ(Dir.Read("home/.local/share/tivona/bot/startup.xml"), "<bots>mine</bots>");
  EXPECT_EQ(Dir.Read("home/.local/share/tivona/bot/tivona.variables"), "name[0]=Ivan\r\n");
}

TEST_F(BotFolderTest, AGivenFolderOrAWorkingDirectoryWithABotWins) {
  Dir.Write("mine/startup.xml", "<bots/>");
  TBotFolder given = EnterBotFolder((Dir.Path / "mine").string(), Bundled());
  EXPECT_FALSE(given.Failed);
  EXPECT_EQ(given.Path, Dir.Path / "mine");
  EXPECT_EQ(given.Message, "");

  // The working directory now holds a startup.xml.
  TBotFolder here = EnterBotFolder("", Bundled());
  EXPECT_EQ(here.Path, Dir.Path / "mine");
  EXPECT_FALSE(fs::exists(Dir.Path / "home/.local")) << "no copy is made when the bot is at hand";

  // A given folder is used even without a startup.xml: the loader reports what is missing.
  TBotFolder empty = EnterBotFolder((Dir.Path / "elsewhere").string(), Bundled());
  EXPECT_EQ(empty.Path, Dir.Path / "elsewhere");
  EXPECT_FALSE(fs::exists(Dir.Path / "home/.local"));
}

TEST_F(BotFolderTest, FailuresAreReported) {
  const std::string missing = (Dir.Path / "missing").string();
  TBotFolder notThere = EnterBotFolder(missing, Bundled());
  EXPECT_TRUE(notThere.Failed);
  EXPECT_EQ(notThere.Message, "cannot change to " + missing + ": No such file or directory");
  EXPECT_EQ(fs::current_path(), Dir.Path / "elsewhere");

  // A file where the data folder should be: the copy cannot be made and the working directory stays.
  Dir.Write("home/.local", "a file");
  TBotFolder noCopy = EnterBotFolder("", Bundled());
  EXPECT_FALSE(noCopy.Failed);
  EXPECT_EQ(noCopy.Path, Dir.Path / "elsewhere");
  const std::string user = (Dir.Path / "home/.local/share/tivona/bot").string();
  EXPECT_TRUE(noCopy.Message.starts_with("Cannot copy the bundled bot to " + user + ": ")) << noCopy.Message;

  // Nothing installed to copy: the working directory stays, and the loader will say what is missing.
  fs::remove(Dir.Path / "home/.local");
  TBotFolder nothing = EnterBotFolder("", Dir.Path / "not-installed");
  EXPECT_EQ(nothing.Path, Dir.Path / "elsewhere");
  EXPECT_EQ(nothing.Message, "");
}

}  // namespace
