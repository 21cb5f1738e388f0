#include "engine/UPatternMatcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "markup/UStrings.h"

std::unique_ptr<TPatternMatcher> PatternMatcher;

namespace {

constexpr std::uint32_t kNone = TPatternNode::kNone;
// Nodes live in chunks of this many, so that growing the pool never moves a node.
constexpr unsigned kNodeChunkBits = 12;
constexpr std::uint32_t kNodeChunkSize = 1u << kNodeChunkBits;
// Templates are copied into blocks of this size; a longer template gets a block of its own.
constexpr std::size_t kTextChunkSize = 256 * 1024;

constexpr std::string_view kMarkers[] = {"<INPUT>", "<THAT>", "<TOPIC>"};
// What Match puts before the "that" and before the "topic" of a path.
constexpr std::string_view kThatWord = " <that> ", kTopicWord = " <topic> ";

// The section a marker word opens, by the word's upper-case key, or -1 for any other word.
int MarkerSection(std::string_view key) {
  if (key.size() < 6 || key.front() != '<') return -1;
  for (int s = 0; s < 3; ++s)
    if (key == kMarkers[s]) return s;
  return -1;
}

// A quick hash of a word for a batch's own table of spellings: of its first and last eight bytes and
// its length, so that words of up to sixteen bytes are hashed whole.
std::uint32_t SpellingHash(std::string_view word) {
  std::uint64_t head = 0, tail = 0;
  std::memcpy(&head, word.data(), std::min<std::size_t>(word.size(), 8));
  if (word.size() > 8) std::memcpy(&tail, word.data() + word.size() - 8, 8);
  std::uint64_t h = (head * 0x9E3779B97F4A7C15u) ^ (tail + word.size()) * 0xC2B2AE3D27D4EB4Fu;
  h ^= h >> 31;
  return static_cast<std::uint32_t>((h * 0xBF58476D1CE4E5B9u) >> 32);
}

bool IsWildcard(std::string_view word, char c) {
  return word.size() == 1 && word[0] == c;
}

}  // namespace

TMatchPattern& TMatchPattern::operator=(std::string text) {
  Matcher = nullptr;
  Spelled = std::move(text);
  return *this;
}

const std::string& TMatchPattern::Text() const {
  if (Matcher) {
    Spelled = Matcher->LockedPattern(Node);
    Matcher = nullptr;
  }
  return Spelled;
}

TMatchTemplate& TMatchTemplate::operator=(const TMatchTemplate& other) {
  if (this == &other) return *this;
  // The matcher's text is shared as it is; a text of the other's own is copied.
  if (other.Stored.data() != other.Own.data()) {
    Own.clear();
    Stored = other.Stored;
    return *this;
  }
  Own = other.Own;
  Stored = Own;
  return *this;
}

TMatchTemplate& TMatchTemplate::operator=(std::string text) {
  Own = std::move(text);
  Stored = Own;
  return *this;
}

void TMatch::AddStar(int section, std::string_view text) {
  if (section < 0 || section >= 3) return;
  Stars.push_back({static_cast<std::uint32_t>(StarText.size()), static_cast<std::uint32_t>(text.size()), 0, 0,
                   static_cast<std::uint8_t>(section), false});
  StarText.append(text);
}

int TMatch::StarCount(int section) const {
  return static_cast<int>(std::count_if(Stars.begin(), Stars.end(),
                                        [section](const TStar& star) { return star.Section == section; }));
}

std::string TMatch::GetStar(int section, int index) const {
  for (const TStar& star : Stars) {
    if (star.Section != section || --index != 0) continue;
    std::string text;
    text.reserve(star.Size + star.SecondSize + 2);
    text.append(StarText, star.At, star.Size);
    if (star.Spaced) text += ' ';
    if (star.SecondSize) {
      text.append(StarText, star.Second, star.SecondSize);
      if (star.Spaced) text += ' ';
    }
    return text;
  }
  return {};
}

// For each wildcard node whose trial failed in the current match: the smallest start position at
// which it is known to fail (it then fails at every later start too). Without it a hopeless line takes
// exponential time (BM_MatchAdversarial/100: 251 ms, 16 us with it); a table of its own rather than
// std::unordered_map buys 9 % of BM_Turn, an array by node would cost 4 MB of the console's 52 MB.
// Entries expire when the stamp moves on, so that a new match clears it in constant time.
struct TPatternMatcher::TFailMap {
  struct TSlot {
    std::uint32_t Key, Value, Stamp;
  };
  std::vector<TSlot> Slots = std::vector<TSlot>(64, TSlot{0, 0, 0});
  std::uint32_t Stamp = 1;
  std::size_t Used = 0;

  void Reset() {
    Used = 0;
    if (++Stamp == 0) {
      for (TSlot& slot : Slots) slot.Stamp = 0;
      Stamp = 1;
    }
  }
  std::size_t Slot(std::uint32_t key) const {
    const std::size_t mask = Slots.size() - 1;
    std::size_t i = (key * 0x9E3779B1u) & mask;
    while (Slots[i].Stamp == Stamp && Slots[i].Key != key) i = (i + 1) & mask;
    return i;
  }
  std::uint32_t Get(std::uint32_t key) const {
    const TSlot& slot = Slots[Slot(key)];
    return slot.Stamp == Stamp ? slot.Value : kNone;
  }
  void Set(std::uint32_t key, std::uint32_t value) {
    // A trial is made only before the start known to fail: the start only ever moves back.
    assert(value < Get(key));
    if ((Used + 1) * 2 > Slots.size()) Grow();
    TSlot& slot = Slots[Slot(key)];
    if (slot.Stamp != Stamp) {
      slot = {key, 0, Stamp};
      ++Used;
    }
    slot.Value = value;
  }
  void Grow() {
    std::vector<TSlot> old(Slots.size() * 2, TSlot{0, 0, 0});
    old.swap(Slots);
    Used = 0;
    for (const TSlot& slot : old)
      if (slot.Stamp == Stamp) Set(slot.Key, slot.Value);
  }
};

// One step of the iterative search. A node frame runs MatchFrom(words, Pos) of Node through its three
// stages; a wildcard frame tries the wildcard Node, which stands in Section, taking the words Start to
// Pos, growing Pos one word at a time.
struct TPatternMatcher::TFrame {
  enum TKind : std::uint8_t { fkNode, fkWildcard };
  std::uint32_t Node;
  std::uint32_t Start;
  std::uint32_t Pos;
  std::uint32_t Limit;
  TKind Kind;
  std::uint8_t Stage;
  std::uint8_t Section;
};

TPatternMatcher::TPatternMatcher() : FailedFrom(std::make_unique<TFailMap>()) {
  NewNode(InternWord({}, {}), kNone, 0);
}

TPatternMatcher::~TPatternMatcher() = default;

TPatternNode& TPatternMatcher::At(std::uint32_t index) {
  return NodeChunks[index >> kNodeChunkBits][index & (kNodeChunkSize - 1)];
}

const TPatternNode& TPatternMatcher::Node(std::uint32_t index) const {
  return NodeChunks[index >> kNodeChunkBits][index & (kNodeChunkSize - 1)];
}

std::uint32_t TPatternMatcher::NodeCount() const {
  return Nodes;
}

std::string_view TPatternMatcher::Word(std::uint32_t node) const {
  return Dictionary[Node(node).WordId].Word;
}

std::string_view TPatternMatcher::Template(std::uint32_t node) const {
  const std::uint32_t t = Node(node).TemplateIndex;
  return t == kNone ? std::string_view() : Templates[t];
}

std::string TPatternMatcher::Pattern(std::uint32_t node) const {
  std::size_t size = 0;
  for (std::uint32_t n = node; n != kRoot && n != kNone; n = Node(n).Parent) size += Word(n).size() + 1;
  std::string pattern(size ? size - 1 : 0, ' ');
  std::size_t end = pattern.size();
  for (std::uint32_t n = node; n != kRoot && n != kNone; n = Node(n).Parent) {
    const std::string_view word = Word(n);
    end -= word.size();
    std::copy(word.begin(), word.end(), pattern.begin() + static_cast<std::ptrdiff_t>(end));
    if (end) --end;
  }
  return pattern;
}

std::string_view TPatternMatcher::EntryText(const TWordTable& table, std::uint32_t entry) const {
  switch (table.Kind) {
    case TWordTable::tkSpelling:
      return Dictionary[entry].Word;
    case TWordTable::tkWideChild:
      break;
  }
  return Dictionary[Node(entry).WordId].Key;
}

std::size_t TPatternMatcher::WideHash(std::uint32_t parent, std::string_view key) {
  return WideKeyHash(
      parent, KeyHash(key, KeyPrefix(key), KeyPrefix(key.substr(std::min<std::size_t>(key.size(), 8)))));
}

std::size_t TPatternMatcher::KeyHash(std::string_view key, std::uint64_t head, std::uint64_t tail) {
  auto mix = [](std::uint64_t h) {
    h = (h ^ (h >> 32)) * 0xD6E8FEB86659FD93u;
    return h ^ (h >> 32);
  };
  std::uint64_t h = mix(head ^ mix(tail + key.size()));
  for (std::size_t at = 16; at < key.size(); at += 8) h = mix(h ^ KeyPrefix(key.substr(at, 8)));
  return h;
}

std::size_t TPatternMatcher::WideKeyHash(std::uint32_t parent, std::size_t keyHash) {
  return keyHash ^ ((parent + 1) * 0x9E3779B97F4A7C15u);
}

std::uint32_t TPatternMatcher::WordTag(std::string_view text, std::size_t hash) {
  return (static_cast<std::uint32_t>(hash >> 32) & ~0xFFu) |
         static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), 0xFF));
}

std::uint32_t TPatternMatcher::FindWord(const TWordTable& table, std::string_view text, std::size_t hash,
                                        std::uint32_t parent) const {
  return FindWord(table, text, KeyPrefix(text), KeyPrefix(text.substr(std::min<std::size_t>(text.size(), 8))),
                  hash, parent);
}

std::uint32_t TPatternMatcher::FindWord(const TWordTable& table, std::string_view text, std::uint64_t head,
                                        std::uint64_t tail, std::size_t hash, std::uint32_t parent) const {
  const std::size_t mask = table.Slots.size() - 1;
  const std::uint32_t tag = WordTag(text, hash);
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const TWordSlot& slot = table.Slots[i];
    if (slot.Entry == 0) return kNone;
    if (slot.Tag != tag || slot.Head != head || slot.Tail != tail) continue;
    const std::uint32_t entry = slot.Entry - 1;
    if (slot.Parent != parent) continue;
    assert(KeyPrefix(EntryText(table, entry)) == head &&
           std::min<std::size_t>(EntryText(table, entry).size(), 0xFF) == (slot.Tag & 0xFFu));
    if (text.size() <= 16 || EntryText(table, entry) == text) return entry;
  }
}

void TPatternMatcher::PlaceWord(TWordTable& table, const TWordSlot& slot) {
  assert(slot.Entry != 0);
  const std::size_t mask = table.Slots.size() - 1;
  std::size_t i = slot.Low & mask;
  while (table.Slots[i].Entry != 0) i = (i + 1) & mask;
  table.Slots[i] = slot;
}

void TPatternMatcher::AddWord(TWordTable& table, std::string_view text, std::size_t hash, std::uint32_t entry,
                              std::uint32_t parent) {
  // A spelling has no parent; a wide child has the node it is a child of.
  assert((table.Kind == TWordTable::tkSpelling) == (parent == kNone));
  assert(table.Kind == TWordTable::tkSpelling || At(parent).ChildTotal > TPatternNode::kWideNode);
  if ((table.Used + 1) * 2 > table.Slots.size()) {
    std::vector<TWordSlot> old(table.Slots.size() * 2, TWordSlot{});
    old.swap(table.Slots);
    for (const TWordSlot& slot : old)
      if (slot.Entry != 0) PlaceWord(table, slot);
  }
  PlaceWord(table, {KeyPrefix(text), KeyPrefix(text.substr(std::min<std::size_t>(text.size(), 8))),
                    WordTag(text, hash), entry + 1, parent, static_cast<std::uint32_t>(hash)});
  ++table.Used;
}

std::uint32_t TPatternMatcher::InternWord(std::string_view word, std::string_view upper) {
  std::uint32_t id = FindSpelling(word);
  if (id != kNone) return id;
  const std::size_t hash = std::hash<std::string_view>{}(word);
  id = static_cast<std::uint32_t>(Dictionary.size());
  // Few words are spelled in more than one case: each spelling keeps its key of its own.
  const std::string_view key = StoreText(upper);
  Dictionary.push_back({upper == word ? key : StoreText(word), key});
  AddWord(WordIds, word, hash, id, kNone);
  return id;
}

std::uint32_t TPatternMatcher::FindSpelling(std::string_view word) const {
  return FindWord(WordIds, word, std::hash<std::string_view>{}(word));
}

std::uint32_t TPatternMatcher::InternBatchWord(const TPreparedPaths& paths,
                                               const TPreparedPaths::TWord& word) {
  std::vector<std::uint32_t>& ids = NumberedIds[BatchIds].Ids;
  if (word.Spelling >= ids.size()) ids.resize(word.Spelling + 1, kNone);
  std::uint32_t& id = ids[word.Spelling];
  if (id == kNone) id = InternWord(paths.Spelling(word), paths.Key(word));
  assert(Dictionary[id].Word == paths.Spelling(word));
  return id;
}

std::uint32_t TPatternMatcher::NewNode(std::uint32_t wordId, std::uint32_t parent, int section) {
  if ((Nodes & (kNodeChunkSize - 1)) == 0) {
    if (ReadyNodeChunks.empty()) {
      NodeChunks.push_back(std::make_unique<TPatternNode[]>(kNodeChunkSize));
    } else {
      NodeChunks.push_back(std::move(ReadyNodeChunks.back()));
      ReadyNodeChunks.pop_back();
    }
  }
  const std::uint32_t index = Nodes++;
  TPatternNode& n = At(index);
  n.WordId = wordId;
  n.Parent = parent;
  n.Section = static_cast<std::uint8_t>(section);
  return index;
}

std::uint32_t TPatternMatcher::AllocateChildBlock(std::uint32_t capacity) {
  std::vector<std::uint32_t>& free = FreeChildBlocks[std::countr_zero(capacity)];
  if (!free.empty()) {
    const std::uint32_t block = free.back();
    free.pop_back();
    return block;
  }
  const auto block = static_cast<std::uint32_t>(ChildPool.size());
  ChildPool.resize(ChildPool.size() + capacity);
  return block;
}

void TPatternMatcher::InsertChild(TPatternNode& node, std::size_t at, std::uint32_t child,
                                  std::uint64_t prefix) {
  const std::uint32_t total = node.ChildTotal;
  const TChildEntry entry = MakeEntry(prefix, child);
  if (total == 0) {
    node.ChildBlock = child;
  } else if (total == 1 || std::has_single_bit(total)) {
    // The block is full (or the only child is held in the node): move to a block twice the size.
    const std::uint32_t block = AllocateChildBlock(total == 1 ? 2 : total * 2);
    TChildEntry* fresh = ChildPool.data() + block;
    if (total == 1) {
      const TChildEntry only =
          MakeEntry(KeyPrefix(Dictionary[At(node.ChildBlock).WordId].Key), node.ChildBlock);
      fresh[at] = entry;
      fresh[1 - at] = only;
    } else {
      const TChildEntry* old = ChildPool.data() + node.ChildBlock;
      std::copy(old, old + at, fresh);
      fresh[at] = entry;
      std::copy(old + at, old + total, fresh + at + 1);
      FreeChildBlocks[std::countr_zero(total)].push_back(node.ChildBlock);
    }
    node.ChildBlock = block;
  } else {
    TChildEntry* children = ChildPool.data() + node.ChildBlock;
    std::copy_backward(children + at, children + total, children + total + 1);
    children[at] = entry;
  }
  node.ChildTotal = total + 1;
  // The list stays sorted by the prefixes of the keys.
  assert(node.ChildTotal < 2 || at == 0 || ChildPool[node.ChildBlock + at - 1].Prefix() <= prefix);
  assert(node.ChildTotal < 2 || at + 1 == node.ChildTotal ||
         prefix <= ChildPool[node.ChildBlock + at + 1].Prefix());
}

void TPatternMatcher::MakeWide(TPatternNode& node, std::uint32_t index) {
  const std::uint32_t total = node.ChildTotal;
  for (std::uint32_t k = 0; k < total; ++k) {
    const std::uint32_t child = ChildPool[node.ChildBlock + k].Node;
    const std::string_view key = Dictionary[Node(child).WordId].Key;
    AddWord(WideChildren, key, WideHash(index, key), child, index);
  }
  FreeChildBlocks[std::bit_width(total - 1)].push_back(node.ChildBlock);
  node.ChildBlock = 0;
}

std::string_view TPatternMatcher::StoreText(std::string_view text) {
  if (text.empty()) return {};
  if (text.size() > kTextChunkSize / 4) {
    TextChunks.push_back(std::make_unique<char[]>(text.size()));
    std::memcpy(TextChunks.back().get(), text.data(), text.size());
    return {TextChunks.back().get(), text.size()};
  }
  if (text.size() > TextLeft) {
    TextChunks.push_back(std::make_unique<char[]>(kTextChunkSize));
    TextCursor = TextChunks.back().get();
    TextLeft = kTextChunkSize;
  }
  char* at = TextCursor;
  std::memcpy(at, text.data(), text.size());
  TextCursor += text.size();
  TextLeft -= text.size();
  return {at, text.size()};
}

std::uint64_t TPatternMatcher::KeyPrefix(std::string_view key) {
  std::uint64_t bytes = 0;
  if (!key.empty()) std::memcpy(&bytes, key.data(), std::min<std::size_t>(key.size(), sizeof bytes));
  if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
  return bytes;
}

std::uint32_t TPatternMatcher::ChildAt(const TPatternNode& node, std::size_t position) const {
  return node.ChildTotal == 1 ? node.ChildBlock : ChildPool[node.ChildBlock + position].Node;
}

std::size_t TPatternMatcher::LowerBound(const TPatternNode& node, std::string_view key,
                                        std::uint64_t prefix) const {
  if (node.ChildTotal == 0) return 0;
  if (node.ChildTotal == 1) return Dictionary[Node(node.ChildBlock).WordId].Key < key ? 1 : 0;
  const TChildEntry* first = ChildPool.data() + node.ChildBlock;
  const TChildEntry* it = std::lower_bound(first, first + node.ChildTotal, key,
                                           [this, prefix](const TChildEntry& e, std::string_view k) {
                                             if (e.Prefix() != prefix) return e.Prefix() < prefix;
                                             return Dictionary[Node(e.Node).WordId].Key < k;
                                           });
  return static_cast<std::size_t>(it - first);
}

std::uint32_t TPatternMatcher::FindChildByKey(std::uint32_t node, std::string_view key,
                                              std::uint64_t prefix) const {
  const TPatternNode& n = Node(node);
  if (n.ChildTotal > TPatternNode::kWideNode) return FindWord(WideChildren, key, WideHash(node, key), node);
  return FindListedChild(n, key, prefix);
}

std::uint32_t TPatternMatcher::FindListedChild(const TPatternNode& node, std::string_view key,
                                               std::uint64_t prefix) const {
  if (node.ChildTotal == 0) return kNone;
  if (node.ChildTotal == 1)
    return Dictionary[Node(node.ChildBlock).WordId].Key == key ? node.ChildBlock : kNone;
  // The first entry whose prefix is not below the key's, by bisection on the prefixes alone; the
  // entries sharing the key's prefix follow it.
  const TChildEntry* entry = ChildPool.data() + node.ChildBlock;
  const TChildEntry* const end = entry + node.ChildTotal;
  for (std::size_t count = node.ChildTotal; count > 1;) {
    const std::size_t half = count / 2;
    if (entry[half - 1].Prefix() < prefix) entry += half;
    count -= half;
  }
  if (entry->Prefix() < prefix) ++entry;
  // Keys of the same length up to eight bytes are equal when their prefixes are.
  for (; entry != end && entry->Prefix() == prefix; ++entry) {
    const std::string_view childKey = Dictionary[Node(entry->Node).WordId].Key;
    if (childKey.size() == key.size() && (key.size() <= sizeof prefix || childKey == key)) return entry->Node;
  }
  return kNone;
}

std::uint32_t TPatternMatcher::FindChildOfWord(const TPatternNode& n, std::uint32_t node, TPathWord& word) {
  if (n.ChildTotal <= TPatternNode::kWideNode) return FindListedChild(n, PathKey(word), word.Head);
  if (word.Hash == kNoHash) word.Hash = KeyHash(PathKey(word), word.Head, word.Tail);
  return FindWord(WideChildren, PathKey(word), word.Head, word.Tail, WideKeyHash(node, word.Hash), node);
}

std::uint32_t TPatternMatcher::FindChild(std::uint32_t node, std::string_view word) const {
  const TPatternNode& n = Node(node);
  if (IsWildcard(word, '_')) return n.Underscore;
  if (IsWildcard(word, '*')) return n.Star;
  const std::string key = UpperCase1251(word);
  return FindChildByKey(node, key, KeyPrefix(key));
}

std::uint32_t TPatternMatcher::AddChild(std::uint32_t node, const TPreparedPaths& paths,
                                        const TPreparedPaths::TWord& word, int section) {
  const std::string_view spelling = paths.Spelling(word), key = paths.Key(word);
  auto newChild = [&] { return NewNode(InternBatchWord(paths, word), node, section); };
  std::uint32_t child;
  if (IsWildcard(spelling, '_') || IsWildcard(spelling, '*')) {
    // Nodes never move, so that the reference outlives the creation of the child.
    std::uint32_t& wildcard = spelling[0] == '_' ? At(node).Underscore : At(node).Star;
    if (wildcard == kNone) wildcard = newChild();
    child = wildcard;
  } else if (At(node).ChildTotal > TPatternNode::kWideNode) {
    const std::size_t hash = WideHash(node, key);
    child = FindWord(WideChildren, key, hash, node);
    if (child == kNone) {
      child = newChild();
      AddWord(WideChildren, key, hash, child, node);
      ++At(node).ChildTotal;
    }
  } else {
    const TPatternNode& n = At(node);
    const std::size_t at = LowerBound(n, key, word.Prefix);
    // Among several children, one whose key begins otherwise is told apart by the child pool alone.
    const bool candidate =
        at < n.ChildTotal && (n.ChildTotal == 1 || ChildPool[n.ChildBlock + at].Prefix() == word.Prefix);
    child = candidate && Dictionary[Node(ChildAt(n, at)).WordId].Key == key ? ChildAt(n, at) : kNone;
    if (child == kNone) {
      child = newChild();
      InsertChild(At(node), at, child, word.Prefix);
      if (At(node).ChildTotal > TPatternNode::kWideNode) MakeWide(At(node), node);
    }
  }
  At(child).Section = static_cast<std::uint8_t>(section);
  return child;
}

// Every spelling numbered, one after another in Text, found through an open-addressing table.
class TPreparedPaths::TNumbering {
 public:
  const std::uint64_t Serial = NewStamp();

  // The number of the spelling, whose SpellingHash is low; `fresh` is set when it is a new one.
  std::uint32_t Number(std::string_view spelling, std::uint32_t low, bool& fresh) {
    if ((Ends.size() + 1) * 2 > Slots.size()) {
      std::vector<TSlot> old(Slots.size() * 2, TSlot{});
      old.swap(Slots);
      for (const TSlot& slot : old)
        if (slot.Number != 0) Place(slot);
    }
    const std::size_t mask = Slots.size() - 1;
    for (std::size_t i = low & mask;; i = (i + 1) & mask) {
      TSlot& slot = Slots[i];
      if (slot.Number == 0) {
        Text.append(spelling);
        Ends.push_back(Text.size());
        slot = {low, static_cast<std::uint32_t>(Ends.size())};
        fresh = true;
        return slot.Number - 1;
      }
      if (slot.Low == low && Spelling(slot.Number - 1) == spelling) {
        fresh = false;
        return slot.Number - 1;
      }
    }
  }

 private:
  // The low half of a spelling's hash and its number + 1 (0 marking a free slot).
  struct TSlot {
    std::uint32_t Low, Number;
  };
  std::string_view Spelling(std::uint32_t number) const {
    const std::size_t from = number ? Ends[number - 1] : 0;
    return std::string_view(Text).substr(from, Ends[number] - from);
  }
  void Place(const TSlot& moved) {
    const std::size_t mask = Slots.size() - 1;
    std::size_t i = moved.Low & mask;
    while (Slots[i].Number != 0) i = (i + 1) & mask;
    Slots[i] = moved;
  }

  std::string Text;
  std::vector<std::size_t> Ends;  // the end of each spelling in Text, by number
  std::vector<TSlot> Slots = std::vector<TSlot>(64, TSlot{});
};

std::shared_ptr<TPreparedPaths::TNumbering> TPreparedPaths::NewNumbering() {
  return std::make_shared<TNumbering>();
}

TPreparedPaths::TPreparedPaths()
    : Serial(NewStamp()), Numbering(NewNumbering()), NumberingSerial(Numbering->Serial) {}

void TPreparedPaths::Add(std::string_view path) {
  path = TrimControls(path);
  const std::size_t base = Text.size();
  Text.append(path);
  Keys.resize(Text.size());
  const std::array<char, 256>& upper = UpperTable1251();
  char* to = Keys.data() + base;
  for (const char c : path) *to++ = upper[static_cast<unsigned char>(c)];
  const std::string_view keys = std::string_view(Keys).substr(base);
  const std::size_t end = path.size();
  for (std::size_t i = 0; i < end;) {
    while (i < end && path[i] == ' ') ++i;
    if (i == end) break;
    const std::size_t start = i;
    while (i < end && path[i] != ' ') ++i;
    const std::string_view key = keys.substr(start, i - start);
    const std::uint32_t spelling = NumberSpelling(path.substr(start, i - start));
    Words.push_back({base + start, static_cast<std::uint32_t>(key.size()), spelling,
                     TPatternMatcher::KeyPrefix(key), MarkerSection(key)});
  }
  // The words this path shares with the one before lead to nodes the one before made.
  const std::size_t begin = Ends.empty() ? 0 : Ends.back();
  const std::size_t before = Ends.size() < 2 ? 0 : Ends[Ends.size() - 2];
  std::size_t shared = 0;
  for (const std::size_t known = std::min(Words.size() - begin, begin - before); shared < known; ++shared) {
    const TWord &word = Words[begin + shared], &last = Words[before + shared];
    if (word.Prefix != last.Prefix || word.Size != last.Size || Key(word) != Key(last)) break;
  }
  NewWords += Words.size() - begin - shared;
  Ends.push_back(Words.size());
}

std::size_t TPreparedPaths::NodeChunksNeeded() const {
  return (NewWords + kNodeChunkSize - 1) / kNodeChunkSize;
}

void TPreparedPaths::ReadyNodes() {
  while (NodeChunks.size() < NodeChunksNeeded())
    NodeChunks.push_back(std::make_unique<TPatternNode[]>(kNodeChunkSize));
}

void TPreparedPaths::Clear() {
  Clear(NewNumbering());
}

void TPreparedPaths::Clear(std::shared_ptr<TNumbering> numbering) {
  Text.clear();
  Keys.clear();
  Words.clear();
  Ends.clear();
  NewWords = 0;
  Serial = NewStamp();
  Numbering = std::move(numbering);
  NumberingSerial = Numbering->Serial;
  FirstWords.clear();
}

std::uint32_t TPreparedPaths::NumberSpelling(std::string_view spelling) {
  bool fresh = false;
  const std::uint32_t number = Numbering->Number(spelling, SpellingHash(spelling), fresh);
  if (fresh) FirstWords.push_back({number, static_cast<std::uint32_t>(Words.size())});
  return number;
}

void TPatternMatcher::SetMarkerReach(std::uint32_t lastThat, std::uint32_t lastTopic) {
  MarkerReach = {static_cast<std::uint32_t>(PathWords.size()), lastThat, lastTopic,
                 std::min(lastThat, lastTopic)};
  assert(lastThat <= PathWords.size() && lastTopic <= PathWords.size());
}

char* TPatternMatcher::Room(std::string& buffer, std::size_t size) {
  if (buffer.size() < size + kKeyPadding) buffer.resize(size + kKeyPadding);
  return buffer.data();
}

void TPatternMatcher::SplitWords(std::string_view path) {
  path = TrimControls(path);
  // The buffers no longer hold the context: the next Match splits it again.
  Context.Text.clear();
  Context.VarsVersion = 0;
  PathWords.clear();
  std::uint32_t lastMarker[3] = {0, 0, 0};
  const std::size_t size = AppendWords(path.data(), path.size(), Room(JoinedPath, path.size()),
                                       Room(UpperPath, path.size()), 0, PathWords, lastMarker);
  MatchedPath = std::string_view(JoinedPath).substr(0, size);
  InputWords = static_cast<std::uint32_t>(PathWords.size());
  SetMarkerReach(lastMarker[1], lastMarker[2]);
}

std::size_t TPatternMatcher::AppendWords(const char* from, std::size_t size, char* text, char* keys,
                                         std::size_t offset, std::vector<TPathWord>& words,
                                         std::uint32_t (&lastMarker)[3]) {
  const std::array<char, 256>& upper = UpperTable1251();
  std::size_t packed = 0;
  for (std::size_t i = 0; i < size;) {
    if (from[i] == ' ') {
      ++i;
      continue;
    }
    const std::size_t start = packed;
    for (; i < size && from[i] != ' '; ++i, ++packed) {
      text[packed] = from[i];
      keys[packed] = upper[static_cast<unsigned char>(from[i])];
    }
    const std::string_view key(keys + start, packed - start);
    const int section = MarkerSection(key);
    if (section >= 0) lastMarker[section] = static_cast<std::uint32_t>(words.size());
    words.push_back({static_cast<std::uint32_t>(offset + start), static_cast<std::uint32_t>(key.size()),
                     KeyPrefix(key), key.size() > 8 ? KeyPrefix(key.substr(8)) : 0, kNoHash});
    assert(words.back().Head == KeyPrefix(key) &&
           words.back().Tail == KeyPrefix(key.substr(std::min<std::size_t>(key.size(), 8))));
    text[packed] = keys[packed] = ' ';
    ++packed;
  }
  // Without the space after the last word.
  return packed ? packed - 1 : 0;
}

bool TPatternMatcher::TContext::Holds(std::string_view that, std::string_view topic) const {
  const std::string_view text = Text;
  return text.size() == kThatWord.size() + that.size() + kTopicWord.size() + topic.size() &&
         text.substr(kThatWord.size(), that.size()) == that &&
         text.substr(text.size() - topic.size()) == topic;
}

void TPatternMatcher::SplitContext(std::string_view that, std::string_view topic) {
  Context.Text.assign(kThatWord).append(that).append(kTopicWord).append(topic);
  Context.VarsVersion = 0;
  // The text ends at the marker of the topic at the latest.
  const std::string_view text = TrimControls(Context.Text);
  Context.Words.clear();
  std::uint32_t lastMarker[3] = {0, 0, 0};
  Context.Size = AppendWords(text.data(), text.size(), Room(JoinedPath, text.size()),
                             Room(UpperPath, text.size()), 0, Context.Words, lastMarker);
  Context.LastThat = lastMarker[1];
  Context.LastTopic = lastMarker[2];
}

void TPatternMatcher::SplitWithContext(std::string_view input) {
  // The path is input + Context.Text, trimmed: controls lead it only from the input and end it only
  // from the context, which opens with a space and its marker, so each part is trimmed at its own end.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= ' ') input.remove_prefix(1);
  const std::size_t context = Context.Size;
  PathWords.clear();
  std::uint32_t lastMarker[3] = {0, 0, 0};
  const std::size_t size =
      AppendWords(input.data(), input.size(), Room(JoinedPath, context + input.size()) + context,
                  Room(UpperPath, context + input.size()) + context, context, PathWords, lastMarker);
  MatchedPath = std::string_view(JoinedPath).substr(0, context + size);
  InputWords = static_cast<std::uint32_t>(PathWords.size());
  PathWords.insert(PathWords.end(), Context.Words.begin(), Context.Words.end());
  // The context holds the last of each marker.
  SetMarkerReach(InputWords + Context.LastThat, InputWords + Context.LastTopic);
}

bool TPatternMatcher::Insert(std::string_view path, std::string_view templ) {
  std::lock_guard lock(IndexLock);
  InsertPath.Clear(TextNumbering);
  InsertPath.Add(path);
  return InsertWords(InsertPath, 0, templ);
}

bool TPatternMatcher::Insert(const TPreparedPaths& paths, std::size_t index, std::string_view templ) {
  std::lock_guard lock(IndexLock);
  return InsertWords(paths, index, templ);
}

void TPatternMatcher::TakeReadyNodes(TPreparedPaths& paths) {
  std::lock_guard lock(IndexLock);
  const std::size_t needed = paths.NodeChunksNeeded();
  while (ReadyNodeChunks.size() < needed && !paths.NodeChunks.empty()) {
    ReadyNodeChunks.push_back(std::move(paths.NodeChunks.back()));
    paths.NodeChunks.pop_back();
  }
}

std::size_t TPatternMatcher::NumberedIdsOf(std::uint64_t numbering) {
  std::size_t oldest = 0;
  for (std::size_t i = 0; i < NumberedIds.size(); ++i) {
    if (NumberedIds[i].Numbering == numbering) {
      oldest = i;
      break;
    }
    if (NumberedIds[i].LastUse < NumberedIds[oldest].LastUse) oldest = i;
  }
  TNumberedIds& entry = NumberedIds[oldest];
  if (entry.Numbering != numbering) {
    entry.Numbering = numbering;
    entry.Ids.clear();
  }
  entry.LastUse = ++NumberedUses;
  return oldest;
}

void TPatternMatcher::FindBatchWords(const TPreparedPaths& paths) {
  if (paths.Serial != BatchSerial) {
    BatchSerial = paths.Serial;
    BatchIds = NumberedIdsOf(paths.NumberingSerial);
    BatchLookedUp = 0;
  }
  // One pass over the spellings the batch numbered first: the searches do not wait for one another.
  std::vector<std::uint32_t>& ids = NumberedIds[BatchIds].Ids;
  for (; BatchLookedUp < paths.FirstWords.size(); ++BatchLookedUp) {
    const TPreparedPaths::TFirstWord& first = paths.FirstWords[BatchLookedUp];
    if (first.Spelling >= ids.size()) ids.resize(first.Spelling + 1, kNone);
    if (ids[first.Spelling] == kNone)
      ids[first.Spelling] = FindSpelling(paths.Spelling(paths.Words[first.Word]));
  }
}

bool TPatternMatcher::InsertWords(const TPreparedPaths& paths, std::size_t index, std::string_view templ) {
  FindBatchWords(paths);
  const std::size_t begin = index ? paths.Ends[index - 1] : 0;
  const TPreparedPaths::TWord* words = paths.Words.data() + begin;
  const std::size_t count = paths.Ends[index] - begin;
  LastNodes.clear();
  std::uint32_t node = kRoot;
  int section = 0;
  for (std::size_t w = 0; w < count; ++w) {
    if (words[w].Section >= 0) section = words[w].Section;
    node = AddChild(node, paths, words[w], section);
    LastNodes.push_back(node);
  }
  TPatternNode& n = At(node);
  if (n.TemplateIndex != kNone) return false;
  if (!templ.empty()) {
    Templates.push_back(StoreText(templ));
    n.TemplateIndex = static_cast<std::uint32_t>(Templates.size() - 1);
    // Every node of the path is now at most its distance from the end above a template, and needs at
    // most the markers among the words between. A node left as it was leaves its ancestors so too.
    n.MarkersNeeded = 0;
    std::uint8_t needed = 0;
    for (std::size_t depth = LastNodes.size(); depth-- > 0;) {
      if (words[depth].Section > 0) needed |= static_cast<std::uint8_t>(1u << (words[depth].Section - 1));
      TPatternNode& above = At(depth ? LastNodes[depth - 1] : kRoot);
      const auto below = static_cast<std::uint16_t>(
          std::min<std::size_t>(LastNodes.size() - depth, TPatternNode::kNoDepth - 1));
      if (above.MinBelow <= below && (above.MarkersNeeded & ~needed) == 0) break;
      above.MinBelow = std::min(above.MinBelow, below);
      above.MarkersNeeded &= needed;
    }
    assert(BoundsHold(words, LastNodes.size()));
  }
  CountValue.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool TPatternMatcher::BoundsHold(const TPreparedPaths::TWord* words, std::size_t count) const {
  if (Node(LastNodes.back()).MarkersNeeded != 0) return false;
  std::uint8_t needed = 0;
  for (std::size_t depth = count; depth-- > 0;) {
    if (words[depth].Section > 0) needed |= static_cast<std::uint8_t>(1u << (words[depth].Section - 1));
    const TPatternNode& above = Node(depth ? LastNodes[depth - 1] : kRoot);
    if (above.MinBelow < 1 ||
        above.MinBelow > std::min<std::size_t>(count - depth, TPatternNode::kNoDepth - 1))
      return false;
    if ((above.MarkersNeeded & ~needed) != 0) return false;
  }
  return true;
}

std::uint32_t TPatternMatcher::MatchFrom(std::size_t index, TMatch& match) {
  FailedFrom->Reset();
  Frames.clear();
  std::uint32_t outcome = kNone;
  Enter(kRoot, static_cast<std::uint32_t>(index), outcome);
  while (!Frames.empty()) {
    if (Frames.back().Kind == TFrame::fkNode) {
      StepNode(Frames.back(), outcome);
    } else {
      StepWildcard(Frames.back(), outcome, match);
    }
  }
  return outcome;
}

bool TPatternMatcher::Enter(std::uint32_t node, std::uint32_t pos, std::uint32_t& outcome) {
  // A node without wildcard children can go on only at the child of its word, and gives what that
  // child gives: a chain of such nodes is followed here, a frame pushed for the first node with one.
  for (;;) {
    const TPatternNode& n = At(node);
    if (!CanGoOn(n, pos)) {
      outcome = kNone;
      return false;
    }
    if (n.Underscore != kNone || n.Star != kNone) {
      Frames.push_back({node, 0, pos, 0, TFrame::fkNode, 0, 0});
      outcome = kNone;
      return true;
    }
    const std::uint32_t child = ChildOfWord(n, node, pos);
    if (child == kNone || pos == LastWord()) {
      outcome = EndsAt(child);
      return false;
    }
    node = child;
    ++pos;
  }
}

bool TPatternMatcher::CanGoOn(const TPatternNode& n, std::uint32_t pos) const {
  // A template counts from one word below its node: a node at the end of the path is not entered.
  assert(n.MinBelow >= 1 && pos <= LastWord());
  return LastWord() - pos + 1 >= n.MinBelow && pos <= MarkerReach[n.MarkersNeeded];
}

std::uint32_t TPatternMatcher::EndsAt(std::uint32_t node) {
  assert(node == kNone || At(node).TemplateIndex == kNone || At(node).MarkersNeeded == 0);
  return node != kNone && At(node).TemplateIndex != kNone ? node : kNone;
}

std::uint32_t TPatternMatcher::ChildOfWord(const TPatternNode& n, std::uint32_t node, std::uint32_t pos) {
  TPathWord& word = PathWords[pos];
  const std::string_view key = PathKey(word);
  if (IsWildcard(key, '_')) return n.Underscore;
  if (IsWildcard(key, '*')) return n.Star;
  return FindChildOfWord(n, node, word);
}

void TPatternMatcher::StepNode(TFrame& f, std::uint32_t& outcome) {
  // The stages in the order of priority, each once; the first that matches ends the frame.
  const TPatternNode& n = At(f.Node);
  assert(f.Kind == TFrame::fkNode && f.Stage <= 3 && f.Pos <= LastWord());
  while (outcome == kNone && f.Stage < 3) {
    switch (f.Stage++) {
      case 0:
        if (PushWildcard(n.Underscore, n.Section, f.Pos)) return;
        break;
      case 1: {
        const std::uint32_t child = ChildOfWord(n, f.Node, f.Pos);
        if (child != kNone && f.Pos < LastWord()) {
          if (Enter(child, f.Pos + 1, outcome)) return;
        } else {
          outcome = EndsAt(child);
        }
        break;
      }
      default:
        if (PushWildcard(n.Star, n.Section, f.Pos)) return;
        break;
    }
  }
  Frames.pop_back();
}

bool TPatternMatcher::PushWildcard(std::uint32_t w, int section, std::uint32_t pos) {
  if (w == kNone) return false;
  // Not where an earlier trial already failed, nor past the marker words its templates need.
  const std::uint32_t limit = std::min(FailedFrom->Get(w), MarkerReach[At(w).MarkersNeeded]);
  if (pos >= limit) return false;
  Frames.push_back({w, pos, pos, limit, TFrame::fkWildcard, 0, static_cast<std::uint8_t>(section)});
  return true;
}

void TPatternMatcher::StepWildcard(TFrame& f, std::uint32_t& outcome, TMatch& match) {
  // Stage 1: back from the rest of the path after the words Start to Pos; else the first trial.
  for (;;) {
    assert(f.Kind == TFrame::fkWildcard && f.Start <= f.Pos && f.Limit <= PathWords.size());
    if (f.Stage == 1) {
      if (outcome != kNone) {
        AddCapture(f, match);
        return;
      }
      ++f.Pos;
    }
    f.Stage = 1;
    if (f.Pos >= f.Limit || (f.Pos == LastWord() && At(f.Node).TemplateIndex == kNone)) {
      FailedFrom->Set(f.Node, f.Start);
      outcome = kNone;
      Frames.pop_back();
      return;
    }
    if (f.Pos == LastWord()) {
      outcome = f.Node;
      AddCapture(f, match);
      return;
    }
    if (Enter(f.Node, f.Pos + 1, outcome)) return;
  }
}

void TPatternMatcher::AddCapture(const TFrame& frame, TMatch& match) {
  assert(frame.Kind == TFrame::fkWildcard && frame.Start <= frame.Pos && frame.Pos <= LastWord());
  // The words of each part of the path (the input, the context) lie one space apart in MatchedPath:
  // the words a capture takes from each part are one run of it, and the path is copied once for all
  // the captures of the match.
  const std::uint32_t split =
      frame.Start < InputWords && frame.Pos >= InputWords ? InputWords : frame.Pos + 1;
  auto runSize = [this](std::uint32_t first, std::uint32_t last) {
    return PathWords[last].At + PathWords[last].Size - PathWords[first].At;
  };
  const std::uint32_t second = split <= frame.Pos ? runSize(split, frame.Pos) : 0;
  // MatchWords empties the match ahead of its captures: the copy is the whole of StarText. A capture
  // takes one word at least, so that room for them all is made at the first.
  if (match.Stars.empty()) {
    match.StarText.append(MatchedPath);
    match.Stars.reserve(PathWords.size());
  }
  match.Stars.push_back({PathWords[frame.Start].At, runSize(frame.Start, split - 1),
                         second ? PathWords[split].At : 0, second, frame.Section, true});
  Frames.pop_back();
}

void TPatternMatcher::MatchWords(TMatch& match) {
  match.StarText.clear();
  match.Stars.clear();
  const std::uint32_t node = PathWords.empty() ? kNone : MatchFrom(0, match);
  if (node != kNone) {
    match.Template = TMatchTemplate(Template(node));
    match.Pattern = TMatchPattern(*this, node);
  } else {
    match.Template = TMatchTemplate();
    match.Pattern = TMatchPattern();
  }
}

std::unique_ptr<TMatch> TPatternMatcher::MatchPath(std::string_view path) {
  auto match = std::make_unique<TMatch>();
  std::lock_guard lock(IndexLock);
  SplitWords(path);
  MatchWords(*match);
  return match;
}

std::unique_ptr<TMatch> TPatternMatcher::Match(std::string_view input, std::string_view that,
                                               std::string_view topic) {
  auto match = std::make_unique<TMatch>();
  std::lock_guard lock(IndexLock);
  if (!Context.Holds(that, topic)) SplitContext(that, topic);
  SplitWithContext(input);
  MatchWords(*match);
  return match;
}

std::unique_ptr<TMatch> TPatternMatcher::MatchInput(std::string_view input) {
  auto match = std::make_unique<TMatch>();
  MatchInput(input, *match);
  return match;
}

void TPatternMatcher::MatchInput(std::string_view input, TMatch& match) {
  static const TMemory::TVarName kThat("that");
  static const TMemory::TVarName kTopic("topic");
  std::lock_guard lock(IndexLock);
  // Read ahead of the variables: a write after it gives a newer version, which the next match sees.
  const std::uint64_t version = Memory->VarsVersion();
  if (Context.VarsVersion != version) {
    // Kept for their capacity, so that a long "that" is read without an allocation.
    thread_local std::string that;
    thread_local std::string topic;
    Memory->ReadVar(kThat, that);
    Memory->ReadVar(kTopic, topic);
    // A value without a word (an answer ending in «?»» leaves "that" blank) reads as unset: as a
    // path of spaces it would match no category at all, not even the catch-all.
    const auto orAny = [](std::string_view value) { return TrimControls(value).empty() ? "*" : value; };
    const std::string_view thatOrAny = orAny(that), topicOrAny = orAny(topic);
    if (!Context.Holds(thatOrAny, topicOrAny)) SplitContext(thatOrAny, topicOrAny);
    Context.VarsVersion = version;
  }
  SplitWithContext(input);
  MatchWords(match);
}

std::string TPatternMatcher::LockedPattern(std::uint32_t node) const {
  std::lock_guard lock(IndexLock);
  return Pattern(node);
}

int TPatternMatcher::Count() const {
  return CountValue.load(std::memory_order_relaxed);
}
