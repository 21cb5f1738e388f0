// The memory of the conversation: variables by name and history index, and the bot's properties.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Lines key=value in their order, with an index from each key to the first line that holds it. A line's
// key is the text before its first "="; a line without "=" has none and is never found. Keys compare
// case-insensitively. A key is given as two parts, name + suffix, so that no caller has to join them.
class TKeyedLines {
 public:
  // A key folded to upper case and hashed once, for a key that is looked up over and over.
  class TKey {
   public:
    TKey(std::string_view name, std::string_view suffix);
    // name + suffix as given.
    const std::string& Name() const { return Text; }

   private:
    friend class TKeyedLines;
    // The key as given, which a line set through it starts with.
    std::string Text;
    // The upper-case key as eight-byte words, the last of them padded with zero bytes, so that keys
    // are compared a word at a time: the first (Text.size() + 7) / 8 words.
    std::vector<std::uint64_t> Words;
    std::size_t Hash;
  };

  // The value of the first line of name + suffix; empty when there is none.
  std::string_view Value(std::string_view name, std::string_view suffix) const;
  std::string_view Value(const TKey& key) const;
  // Rewrites the first line of name + suffix in place as name + suffix + "=" + value, appends it when
  // there is none, or removes it when value is empty.
  void Set(std::string_view name, std::string_view suffix, std::string_view value);
  void Set(const TKey& key, std::string_view value);
  void Assign(std::vector<std::string> lines);
  void Clear();
  const std::vector<std::string>& Lines() const { return Text; }

 private:
  // The words, size and hash of a key in upper case, as a TKey holds them.
  struct TFolded {
    const std::uint64_t* Words;
    std::size_t Size;
    std::size_t Hash;
    std::string_view Text() const { return {reinterpret_cast<const char*>(Words), Size}; }
  };
  // A key in upper case, its words KeyWords[WordsAt ..], and the first line that holds it.
  struct TEntry {
    std::size_t Hash;
    std::size_t Size;
    std::size_t WordsAt;
    std::size_t Line;
  };
  static constexpr std::uint32_t kFree = ~std::uint32_t{0};
  static constexpr std::size_t kFirstSlots = 16;

  // The upper-case form of name + suffix, in Folded.
  TFolded Fold(std::string_view name, std::string_view suffix) const;
  // The slot that holds the entry of the upper-case key, or the free slot where it would go.
  std::size_t SlotOf(TFolded upper) const;
  std::string_view ValueOf(TFolded upper) const;
  // Set of the key name + suffix, whose upper-case form is upper.
  void SetFolded(TFolded upper, std::string_view name, std::string_view suffix, std::string_view value);
  // The line of a key that none holds yet, whose entry would go in slot.
  void AddLine(std::size_t slot, TFolded upper, std::string_view name, std::string_view suffix,
               std::string_view value);
  void AddEntry(std::size_t slot, TFolded upper, std::size_t line);
  void Rehash();
  void Erase(std::uint32_t entry);

  std::vector<std::string> Text;
  // One entry per distinct key, in no order, found through Slots: a table of entry numbers or kFree,
  // a power of two long and at most half full, probed from a key's hash on.
  std::vector<TEntry> Entries;
  std::vector<std::uint32_t> Slots = std::vector<std::uint32_t>(kFirstSlots, kFree);
  // The words of the entries' keys, one run after another in the order of the entries.
  std::vector<std::uint64_t> KeyWords;
  // Scratch of Fold, as long as the longest key folded so far; whoever shares this object serialises
  // every call.
  mutable std::vector<std::uint64_t> Folded;
};

// Characters of a variable's value: a longer one is stored cut to this length, and that is logged on
// "variables". Generous for anything a person types or a bot remembers, and it keeps the variables
// file, which every start reads whole, from growing without end.
inline constexpr std::size_t kMaxValueSize = 1024 * 1024;

// Variables are lines name[index]=value, properties lines name=value; a key is found by the first
// line whose text before its first "=" equals it case-insensitively. Every operation takes one lock.
class TMemory {
 public:
  TMemory();
  // Saves the variables first.
  virtual ~TMemory();
  TMemory(const TMemory&) = delete;
  TMemory& operator=(const TMemory&) = delete;

  virtual void SetVar(const std::string& name, const std::string& value);
  virtual void SetVarAt(const std::string& name, int index, const std::string& value);
  virtual std::string GetVar(const std::string& name);
  virtual std::string GetVarAt(const std::string& name, int index);
  // A variable's name at a history index, folded once.
  class TVarName {
   public:
    explicit TVarName(std::string_view name, int index = 0);

   private:
    friend class TMemory;
    TKeyedLines::TKey Key;
  };
  // GetVar(name) into value, whose capacity serves again: a reader on every turn neither folds the
  // name nor allocates.
  void ReadVar(const TVarName& name, std::string& value);
  // SetVar(name, value) without folding the name: for a variable that every turn sets.
  void WriteVar(const TVarName& name, std::string_view value);
  // GetVarAt(name, index) into value and SetVar(name, value), for a name only a template gives: no
  // key string is built, and value's capacity serves again.
  void ReadVar(std::string_view name, int index, std::string& value);
  void WriteVar(std::string_view name, std::string_view value);
  // Whether GetVar(name) == value, without a copy of the variable.
  bool VarEquals(std::string_view name, std::string_view value);
  // The version of the variables: every write of any of them (SetVarAt, WriteVar, ClearVars, LoadVars)
  // gives them a new one, which no earlier state of this or another memory had. A reader that kept
  // what it read knows it unchanged while the version is the same, without taking the lock.
  std::uint64_t VarsVersion() const { return Version.load(std::memory_order_acquire); }
  void SetProperty(const std::string& name, const std::string& value);
  std::string GetProperty(const std::string& name);
  // GetProperty(name) into value, whose capacity serves again.
  void ReadProperty(std::string_view name, std::string& value);
  // Removes every variable; properties stay.
  void ClearVars();
  // Writes BotId + ".variables" through a temporary file renamed over it, so that a failure leaves
  // the old file whole; CR, LF and NUL in a line are written as spaces. A failure is logged on
  // "variables" with its cause, and the result is false; a file that LoadVars could not read is left
  // as it is, which counts as a failure.
  bool SaveVars();
  // Replaces the variables with the lines of BotId + ".variables" when it exists. A file that
  // exists but is not a regular file or cannot be read is logged on "variables" with its path and
  // the reason, and the variables stay as they are.
  void LoadVars();
  void SetBotId(const std::string& id);
  std::string BotId() const;
  // False: the destructor does not save, so that a run that only reads the bot leaves its files alone.
  void SetSaveAtExit(bool save);

  // Copies of the two lists, in order.
  std::vector<std::string> VarLines() const;
  std::vector<std::string> PropertyLines() const;

 private:
  // Gives the variables a new version; called under Lock after each change of Vars.
  void VarsChanged();

  mutable std::mutex Lock;
  TKeyedLines Vars;
  std::atomic<std::uint64_t> Version;
  TKeyedLines Properties;
  std::string Id;
  // The last LoadVars found the file but could not read it.
  bool Unread = false;
  bool SaveAtExit = true;
};
