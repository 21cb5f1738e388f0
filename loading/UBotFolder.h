// Where a front end runs its bot: the folder it is given, the working directory when it holds a
// startup.xml, or else the user's own copy of the installed bot. The bot then runs with that folder as
// its working directory, so that its chat log, variables and gossip.log live there.
#pragma once

#include <filesystem>
#include <string>

// The folder of the running program's executable file; empty when it cannot be found.
std::filesystem::path ExecutableFolder();
// The data folder of an installed program (the help file, the bundled bot in "bot") whose executable
// is in `executableFolder`: share/tivona beside its bin/ folder. It need not exist.
std::filesystem::path DataFolderOf(const std::filesystem::path& executableFolder);
// The data folder of the running program, DataFolderOf(ExecutableFolder()).
std::filesystem::path InstalledDataFolder();
// The user's copy of the bot: $XDG_DATA_HOME/tivona/bot, or $HOME/.local/share/tivona/bot when
// XDG_DATA_HOME is unset or not absolute; empty when neither gives an absolute folder.
std::filesystem::path UserBotFolder();

// What EnterBotFolder did.
struct TBotFolder {
  // The folder entered, absolute; empty when Failed.
  std::filesystem::path Path;
  // The folder given could not be entered; Message says why.
  bool Failed = false;
  // A line for the log (UTF-8): the failure, the user's copy just made, or why it could not be made.
  std::string Message;
};

// Makes the bot's folder the working directory: `given` (UTF-8) when not empty; otherwise the working
// directory when it holds startup.xml; otherwise the user's copy, made first from the folder `bundled`
// when it does not exist yet. Without a copy and without `bundled` the working directory stays.
TBotFolder EnterBotFolder(const std::string& given, const std::filesystem::path& bundled);
