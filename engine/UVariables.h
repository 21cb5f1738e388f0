// The memory of the conversation: variables by name and history index, and the bot's properties.
#pragma once

#include <mutex>
#include <string>
#include <vector>

// Variables are lines name[index]=value, properties lines name=value; a key is found by the first
// line whose text before its first "=" equals it case-insensitively. Every operation takes one lock.
class TMemory {
 public:
  TMemory() = default;
  // Saves the variables first.
  virtual ~TMemory();
  TMemory(const TMemory&) = delete;
  TMemory& operator=(const TMemory&) = delete;

  virtual void SetVar(const std::string& name, const std::string& value);
  virtual void SetVarAt(const std::string& name, int index, const std::string& value);
  virtual std::string GetVar(const std::string& name);
  virtual std::string GetVarAt(const std::string& name, int index);
  void SetProperty(const std::string& name, const std::string& value);
  std::string GetProperty(const std::string& name);
  // Removes every variable; properties stay.
  void ClearVars();
  // Writes BotId + ".variables" through a temporary file renamed over it, so that a failure leaves
  // the old file whole; a failure is logged on "variables".
  void SaveVars();
  // Replaces the variables with the lines of BotId + ".variables" when it exists; throws
  // std::system_error when it exists but cannot be read.
  void LoadVars();
  void SetBotId(const std::string& id);
  std::string BotId() const;
  // False: the destructor does not save, so that a run that only reads the bot leaves its files alone.
  void SetSaveAtExit(bool save);

  // Copies of the two lists, in order.
  std::vector<std::string> VarLines() const;
  std::vector<std::string> PropertyLines() const;

 private:
  mutable std::mutex Lock;
  std::vector<std::string> Vars;
  std::vector<std::string> Properties;
  std::string Id;
  bool SaveAtExit = true;
};
