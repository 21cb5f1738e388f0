// The pattern index: every category as a path of words in a word tree, matched with the priority
// "_" before the exact word before "*", shortest wildcard first, with backtracking.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class TPatternMatcher;

// The pattern that set a match. Matching keeps only the node; the words of its chain are spelled out
// when the pattern is first read (a log line, the checker), while the matcher lives. A pattern may
// also be given as text.
class TMatchPattern {
 public:
  TMatchPattern() = default;
  TMatchPattern(const TPatternMatcher& matcher, std::uint32_t node) : Matcher(&matcher), Node(node) {}
  TMatchPattern& operator=(std::string text);

  const std::string& Text() const;
  operator std::string_view() const { return Text(); }
  friend bool operator==(const TMatchPattern& pattern, std::string_view text) {
    return pattern.Text() == text;
  }
  friend std::string operator+(std::string text, const TMatchPattern& pattern) {
    return text.append(pattern.Text());
  }
  friend std::string operator+(const TMatchPattern& pattern, std::string_view text) {
    return std::string(pattern.Text()).append(text);
  }

 private:
  mutable const TPatternMatcher* Matcher = nullptr;  // set until the text is spelled out
  std::uint32_t Node = 0;
  mutable std::string Spelled;
};

// The template of a match: a view of the text the matcher stores, which stays where it is while the
// matcher lives, so that a match does not copy it; a template may also be given as text of its own.
class TMatchTemplate {
 public:
  TMatchTemplate() = default;
  explicit TMatchTemplate(std::string_view stored) : Stored(stored) {}
  TMatchTemplate(const TMatchTemplate& other) { *this = other; }
  TMatchTemplate& operator=(const TMatchTemplate& other);
  TMatchTemplate& operator=(std::string text);

  std::string_view Text() const { return Stored; }
  operator std::string_view() const { return Stored; }
  bool empty() const { return Stored.empty(); }
  std::size_t size() const { return Stored.size(); }
  friend bool operator==(const TMatchTemplate& templ, std::string_view text) { return templ.Stored == text; }
  friend std::string operator+(std::string text, const TMatchTemplate& templ) {
    return text.append(templ.Stored);
  }

 private:
  std::string Own;          // the text given, when it was given
  std::string_view Stored;  // the text: the matcher's, or Own
};

// The result of a match: the template, the pattern that set it and the wildcard captures of the three
// sections (0 input, 1 that, 2 topic), each list from the rightmost wildcard to the leftmost.
class TMatch {
 public:
  // Appends a capture to the list of a section; one outside 0..2 is ignored.
  void AddStar(int section, std::string_view text);
  // The number of captures of a section; 0 outside 0..2.
  int StarCount(int section) const;
  // The index-th capture of a section, index 1 being the rightmost wildcard; "" outside the list.
  std::string GetStar(int section, int index) const;

  TMatchTemplate Template;
  TMatchPattern Pattern;

 private:
  friend class TPatternMatcher;
  // A capture: the text StarText[At, At + Size), followed by StarText[Second, Second + SecondSize); a
  // capture of the matcher's (Spaced) has a space after each of these runs of words.
  struct TStar {
    std::uint32_t At, Size, Second, SecondSize;
    std::uint8_t Section;
    bool Spaced;
  };
  // The text the captures are read from: the path matched, copied once at the first capture of the
  // matcher's, and every text given to AddStar.
  std::string StarText;
  std::vector<TStar> Stars;  // in the order added
};

// A node of the word tree, kept in the matcher's node pool and named by its index there. Its word is
// interned in the matcher's dictionary, its template stored in the matcher's text blocks; the path of
// a node is rebuilt from its chain of parents.
struct TPatternNode {
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  static constexpr std::uint32_t kWideNode = 32;

  std::uint32_t WordId = 0;
  std::uint32_t Parent = kNone;
  std::uint32_t TemplateIndex = kNone;
  std::uint32_t Underscore = kNone;  // the child "_"
  std::uint32_t Star = kNone;        // the child "*"
  // Every other child, sorted by word (TTextLess): the child itself while there is one, else the
  // offset of a block of the matcher's child pool whose capacity is ChildTotal rounded up to a power
  // of two. A node with more than kWideNode such children finds them through the matcher's table of
  // wide children instead (ChildBlock unused, ChildTotal counts them).
  std::uint32_t ChildBlock = 0;
  std::uint32_t ChildTotal = 0;
  std::uint8_t Section = 0;
  // The marker words every template at or below this node still needs, as a child of that word on the
  // way down: bit 0 for "<THAT>", bit 1 for "<TOPIC>" (both while there is no template below). A path
  // goes on from here only from a position with each such word at or after it.
  static constexpr std::uint8_t kNeedsThat = 1, kNeedsTopic = 2;
  std::uint8_t MarkersNeeded = kNeedsThat | kNeedsTopic;
  // The fewest words a path must go on below this node to reach a template (kNoDepth: no template
  // below); a node with fewer words left to match cannot succeed. Lengths beyond kNoDepth - 1 are
  // kept as kNoDepth - 1, which only weakens the bound.
  static constexpr std::uint16_t kNoDepth = 0xFFFF;
  std::uint16_t MinBelow = kNoDepth;

  int ChildCount() const { return static_cast<int>(ChildTotal) + (Underscore != kNone) + (Star != kNone); }
};

// Paths split into words ahead of Insert, on any thread, so that the thread that inserts them only
// walks the tree: each path trimmed and split as Insert does it, with the upper-case key of every word
// and the number of its spelling, so that a spelling met again is found in the index's dictionary only
// once. The paths of a batch share their buffers, so that adding one does not allocate once they have
// grown.
class TPreparedPaths {
 public:
  // The numbers of the spellings met, which batches filled one after another on one thread may share:
  // a spelling keeps its number in all of them, so that the index looks it up once for them all.
  class TNumbering;
  static std::shared_ptr<TNumbering> NewNumbering();

  TPreparedPaths();
  // A batch is named by a number of its own, which a copy would share.
  TPreparedPaths(const TPreparedPaths&) = delete;
  TPreparedPaths& operator=(const TPreparedPaths&) = delete;

  // Appends a path; paths are numbered from 0 in the order added.
  void Add(std::string_view path);
  // Forgets every path, keeping the capacity; the batch is a new one from now, its spellings numbered
  // afresh.
  void Clear();
  // Clear, the spellings from now numbered on in `numbering`, which batches filled on other threads
  // meanwhile do not use.
  void Clear(std::shared_ptr<TNumbering> numbering);
  std::size_t Size() const { return Ends.size(); }
  // Makes fresh node chunks ready, as many as the batch's paths could need, so that the index takes
  // them over (TPatternMatcher::TakeReadyNodes) instead of allocating and first writing them on the
  // inserting thread. Chunks the index did not take stay for the batch's next use.
  void ReadyNodes();

 private:
  friend class TPatternMatcher;
  struct TWord {
    std::size_t At;  // where the word begins in Text and its key in Keys
    std::uint32_t Size;
    std::uint32_t Spelling;  // the number of its spelling in the numbering, from 0
    std::uint64_t Prefix;    // the first eight bytes of the key, as the index orders keys
    std::int32_t Section;    // the section the word opens when it is a marker, else -1
  };
  std::string_view Spelling(const TWord& word) const {
    return std::string_view(Text).substr(word.At, word.Size);
  }
  std::string_view Key(const TWord& word) const { return std::string_view(Keys).substr(word.At, word.Size); }
  // The node chunks the batch's paths could need: one for each chunk's worth of NewWords.
  std::size_t NodeChunksNeeded() const;
  // The number of the word's spelling, a new one when it is the first so spelled.
  std::uint32_t NumberSpelling(std::string_view spelling);

  std::string Text;
  std::string Keys;
  std::vector<TWord> Words;
  std::vector<std::size_t> Ends;  // the end of each path's words in Words
  // The words of the paths beyond those each shares with the path before: at most as many nodes as
  // the paths add to an index.
  std::size_t NewWords = 0;
  // Unique to the batch since its last Clear, among every batch of the process.
  std::uint64_t Serial;
  // Used by the filling thread alone: the index reads its serial (unique among the numberings of the
  // process), copied to NumberingSerial, and the spellings first numbered in the batch, FirstWords.
  std::shared_ptr<TNumbering> Numbering;
  std::uint64_t NumberingSerial;
  // The spellings first numbered in this batch, with the first word of each.
  struct TFirstWord {
    std::uint32_t Spelling, Word;
  };
  std::vector<TFirstWord> FirstWords;
  std::vector<std::unique_ptr<TPatternNode[]>> NodeChunks;  // made ready by ReadyNodes
};

class TPatternMatcher {
 public:
  static constexpr std::uint32_t kRoot = 0;

  TPatternMatcher();
  virtual ~TPatternMatcher();
  TPatternMatcher(const TPatternMatcher&) = delete;
  TPatternMatcher& operator=(const TPatternMatcher&) = delete;

  // Stores a category; the first non-empty template stored for a path stays. False when the path
  // already held a template, so that this category is ignored (Count does not grow).
  bool Insert(std::string_view path, std::string_view templ);
  // Insert of the index-th path of a batch prepared beforehand.
  bool Insert(const TPreparedPaths& paths, std::size_t index, std::string_view templ);
  // Takes over node chunks the batch made ready, until the index holds as many unused ones as the
  // batch could need.
  void TakeReadyNodes(TPreparedPaths& paths);
  // Matches a whole path; the match's Template is empty when nothing matched.
  std::unique_ptr<TMatch> MatchPath(std::string_view path);
  // MatchPath of input + " <that> " + that + " <topic> " + topic.
  std::unique_ptr<TMatch> Match(std::string_view input, std::string_view that, std::string_view topic);
  // Match with the variables "that" and "topic" of Memory, "*" standing for an empty one.
  std::unique_ptr<TMatch> MatchInput(std::string_view input);
  // MatchInput into match, which is filled as a new one would be; the capacity of its buffers serves again.
  void MatchInput(std::string_view input, TMatch& match);
  // The number of categories inserted.
  int Count() const;
  // Which wildcard of a section capture index 1 stands for in the bot's templates: the rightmost
  // (false, the default, as TMatch::GetStar counts) or the leftmost, the order public AIML sets are
  // written for. Set by the bot loader while the bot loads; read by the wildcard elements.
  void SetLeftmostStars(bool leftmost) { LeftmostStarsValue.store(leftmost, std::memory_order_relaxed); }
  bool LeftmostStars() const { return LeftmostStarsValue.load(std::memory_order_relaxed); }

  // Read access to the tree, for inspection; not synchronised with Insert.
  const TPatternNode& Node(std::uint32_t index) const;
  std::uint32_t NodeCount() const;
  std::string_view Word(std::uint32_t node) const;
  std::string_view Template(std::uint32_t node) const;
  // The words of the node's chain joined by single spaces, as spelled when the nodes were created.
  std::string Pattern(std::uint32_t node) const;
  // The child whose word equals word case-insensitively, or kNone.
  std::uint32_t FindChild(std::uint32_t node, std::string_view word) const;

 private:
  struct TFrame;
  struct TFailMap;
  struct TPathWord;
  struct TWordTable;
  struct TWordSlot;

  friend class TPreparedPaths;

  // Insert of a prepared path, with IndexLock held.
  bool InsertWords(const TPreparedPaths& paths, std::size_t index, std::string_view templ);
  // The child of node for a word of a prepared path, created when there is none.
  std::uint32_t AddChild(std::uint32_t node, const TPreparedPaths& paths, const TPreparedPaths::TWord& word,
                         int section);
  std::uint32_t NewNode(std::uint32_t wordId, std::uint32_t parent, int section);
  // The dictionary entry of a spelling, created when new.
  std::uint32_t InternWord(std::string_view word, std::string_view upper);
  // The dictionary entry of a spelling, or kNone.
  std::uint32_t FindSpelling(std::string_view word) const;
  // Looks up the spellings a prepared batch numbered and that have no dictionary entry in NumberedIds.
  void FindBatchWords(const TPreparedPaths& paths);
  // The entry of NumberedIds for a numbering, made when there is none.
  std::size_t NumberedIdsOf(std::uint64_t numbering);
  // InternWord of a word of a prepared batch, looked up once for each spelling of its numbering.
  std::uint32_t InternBatchWord(const TPreparedPaths& paths, const TPreparedPaths::TWord& word);
  // The entry of the table whose text is text (and, in the table of wide children, whose parent is
  // parent), or kNone.
  std::uint32_t FindWord(const TWordTable& table, std::string_view text, std::size_t hash,
                         std::uint32_t parent = TPatternNode::kNone) const;
  // FindWord of a text whose first sixteen bytes are read already, as head and tail.
  std::uint32_t FindWord(const TWordTable& table, std::string_view text, std::uint64_t head,
                         std::uint64_t tail, std::size_t hash, std::uint32_t parent) const;
  // Adds the entry whose text is text (in the table of wide children, with its parent).
  void AddWord(TWordTable& table, std::string_view text, std::size_t hash, std::uint32_t entry,
               std::uint32_t parent);
  std::string_view EntryText(const TWordTable& table, std::uint32_t entry) const;
  // Puts the slot in the first free place from its hash on.
  static void PlaceWord(TWordTable& table, const TWordSlot& slot);
  // The hash of a child in the table of wide children: its parent's and its key's.
  static std::size_t WideHash(std::uint32_t parent, std::string_view key);
  // WideHash of a key whose KeyHash is keyHash.
  static std::size_t WideKeyHash(std::uint32_t parent, std::size_t keyHash);
  // The hash of a key in the table of wide children, made from its first sixteen bytes as its head and
  // tail hold them (see TWordSlot) and its size, and eight bytes at a time from the rest.
  static std::size_t KeyHash(std::string_view key, std::uint64_t head, std::uint64_t tail);
  // Moves the children of a node that has grown wide from its block into the table of wide children.
  void MakeWide(TPatternNode& node, std::uint32_t index);
  // The first child in node's sorted list whose key is not below key.
  std::size_t LowerBound(const TPatternNode& node, std::string_view key, std::uint64_t prefix) const;
  std::uint32_t ChildAt(const TPatternNode& node, std::size_t position) const;
  // The first eight bytes of a key, big-endian and zero-padded: ordered as the keys themselves.
  static std::uint64_t KeyPrefix(std::string_view key);
  std::uint32_t FindChildByKey(std::uint32_t node, std::string_view key, std::uint64_t prefix) const;
  // FindChildByKey in the sorted list of a node that is not wide.
  std::uint32_t FindListedChild(const TPatternNode& node, std::string_view key, std::uint64_t prefix) const;
  // FindChildByKey of a word of the path being matched, in n, the node numbered node.
  std::uint32_t FindChildOfWord(const TPatternNode& n, std::uint32_t node, TPathWord& word);
  std::string_view StoreText(std::string_view text);
  TPatternNode& At(std::uint32_t index);
  std::uint32_t AllocateChildBlock(std::uint32_t capacity);
  void InsertChild(TPatternNode& node, std::size_t at, std::uint32_t child, std::uint64_t prefix);
  // Whether the nodes of the path inserted last (LastNodes, for words[0, count)) are bounded as their
  // MinBelow and MarkersNeeded say: none above a template needs more words or other markers than the
  // path has below it.
  bool BoundsHold(const TPreparedPaths::TWord* words, std::size_t count) const;
  // The node of the template the words from index on match, or kNone; the captures go to match.
  std::uint32_t MatchFrom(std::size_t index, TMatch& match);
  // Matches the words from pos on below node. False when that is settled, with the template node
  // reached (or kNone) in outcome; true when a frame was pushed, which settles it later.
  bool Enter(std::uint32_t node, std::uint32_t pos, std::uint32_t& outcome);
  // Whether a path can reach a template below n from the word at pos: enough words left, and every
  // marker n's templates need still to come. With the same bound on wildcards it buys 10 % of BM_Turn
  // and keeps BM_ScaleLongLine/1000000/1 at 14 ms (610 ms without, over its bound of 100 ms).
  bool CanGoOn(const TPatternNode& n, std::uint32_t pos) const;
  // The node when it holds a template, else kNone.
  std::uint32_t EndsAt(std::uint32_t node);
  // The child of n, the node numbered node, for the word at pos; "_" and "*" stand for the wildcards.
  std::uint32_t ChildOfWord(const TPatternNode& n, std::uint32_t node, std::uint32_t pos);
  // One step of a node frame: "_", then the word, then "*", until one matches (outcome) or none did.
  void StepNode(TFrame& frame, std::uint32_t& outcome);
  // Pushes the trial of the wildcard child w (kNone: none) from pos; false when it cannot match there.
  bool PushWildcard(std::uint32_t w, int section, std::uint32_t pos);
  // One step of a wildcard frame: it takes one word more than it took, until the rest matches.
  void StepWildcard(TFrame& frame, std::uint32_t& outcome, TMatch& match);
  std::uint32_t LastWord() const { return static_cast<std::uint32_t>(PathWords.size() - 1); }
  // Appends the words a wildcard frame took to the match and pops the frame.
  void AddCapture(const TFrame& frame, TMatch& match);
  // Splits the trimmed path into PathWords, with their upper-case keys.
  void SplitWords(std::string_view path);
  // Packs the words of from[0, size) one space apart into text, folding them into keys (keys[i] the key
  // byte of text[i]), and appends them to words, each at offset + its place in text; both hold
  // kKeyPadding bytes past the packed text. The place in words of the last word of each marker is put
  // in lastMarker. Returns the size of the packed text.
  static std::size_t AppendWords(const char* from, std::size_t size, char* text, char* keys,
                                 std::size_t offset, std::vector<TPathWord>& words,
                                 std::uint32_t (&lastMarker)[3]);
  // The data of buffer, grown to hold at least size + kKeyPadding bytes (a buffer never shrinks).
  static char* Room(std::string& buffer, std::size_t size);
  // MarkerReach of PathWords, whose last <THAT> and <TOPIC> are at these places.
  void SetMarkerReach(std::uint32_t lastThat, std::uint32_t lastTopic);
  // Splits " <that> " + that + " <topic> " + topic into Context.
  void SplitContext(std::string_view that, std::string_view topic);
  // SplitWords of input + the text of Context, the words of the context placed ahead of the input's in
  // the buffers and after them in PathWords.
  void SplitWithContext(std::string_view input);
  // Matches the words split last into match, which holds nothing of an earlier match afterwards.
  void MatchWords(TMatch& match);
  // Room for the space written after the last word.
  static constexpr std::size_t kKeyPadding = 1;
  // Pattern, synchronised with Insert: for a match's pattern read after the match.
  friend class TMatchPattern;
  std::string LockedPattern(std::uint32_t node) const;

  mutable std::mutex IndexLock;
  std::atomic<int> CountValue{0};
  std::atomic<bool> LeftmostStarsValue{false};
  std::vector<std::unique_ptr<TPatternNode[]>> NodeChunks;
  std::uint32_t Nodes = 0;
  std::vector<std::unique_ptr<TPatternNode[]>> ReadyNodeChunks;  // fresh, taken before allocating
  // A child in a child block, with the prefix of its key so that most comparisons of a search stay
  // within the block.
  struct TChildEntry {
    std::uint32_t PrefixHigh, PrefixLow;  // two halves, so that an entry takes 12 bytes
    std::uint32_t Node;
    std::uint64_t Prefix() const { return std::uint64_t{PrefixHigh} << 32 | PrefixLow; }
  };
  static TChildEntry MakeEntry(std::uint64_t prefix, std::uint32_t node) {
    return {static_cast<std::uint32_t>(prefix >> 32), static_cast<std::uint32_t>(prefix), node};
  }
  std::vector<TChildEntry> ChildPool;
  std::vector<std::uint32_t> FreeChildBlocks[32];  // by log2 of the capacity
  // Every spelling of a word in the tree, with its upper-case key; keys compare as plain bytes in
  // the order of TTextLess, so that children are searched without case folding.
  struct TDictionaryWord {
    std::string_view Word;
    std::string_view Key;
  };
  std::vector<TDictionaryWord> Dictionary;  // WordId -> spelling and key
  // A slot of an open-addressing table from a text to an entry: a text of up to sixteen bytes is
  // compared within the slot, a longer one is read from the dictionary.
  struct TWordSlot {
    std::uint64_t Head, Tail;  // KeyPrefix of the text's first eight bytes and of the next eight
    std::uint32_t Tag;         // WordTag: the high bits of the hash, the length (up to 255) in the low byte
    std::uint32_t Entry;       // the entry + 1; 0 marks a free slot
    std::uint32_t Parent;      // a wide child's parent node; kNone in the table of spellings
    std::uint32_t Low;         // the low half of the hash, by which a growing table moves the slot
  };
  struct TWordTable {
    enum TKind : std::uint8_t { tkSpelling, tkWideChild };
    explicit TWordTable(TKind kind) : Kind(kind) {}
    TKind Kind;
    std::vector<TWordSlot> Slots = std::vector<TWordSlot>(1024, TWordSlot{});
    std::size_t Used = 0;
  };
  static std::uint32_t WordTag(std::string_view text, std::size_t hash);
  // Spelling -> WordId; this table rather than std::unordered_map buys 15 % of BM_LoadAIML.
  TWordTable WordIds{TWordTable::tkSpelling};
  // The children of the wide nodes (the root has one for nearly every first word of a pattern), by
  // their parent and key: buys 13 % of BM_Turn and 18 % of BM_ScaleLoad/1000000 over sorted blocks.
  TWordTable WideChildren{TWordTable::tkWideChild};
  std::string UpperPath;  // the keys of the path being inserted or matched
  // The node of each word of the path being inserted.
  std::vector<std::uint32_t> LastNodes;
  TPreparedPaths InsertPath;  // a path handed to Insert as text, split
  // For the numberings of the prepared batches inserted last: the dictionary entry of each spelling
  // (kNone while it has none), the entry looked at least recently replaced by a new numbering. Looking
  // each spelling up once per numbering buys 8 % of BM_LoadAIML.
  struct TNumberedIds {
    std::uint64_t Numbering = 0;
    std::uint64_t LastUse = 0;
    std::vector<std::uint32_t> Ids;
  };
  std::array<TNumberedIds, 4> NumberedIds;
  std::uint64_t NumberedUses = 0;
  // The entry of NumberedIds of the batch whose Serial is BatchSerial, inserted last, and the first of
  // its FirstWords not looked up yet.
  std::size_t BatchIds = 0;
  std::uint64_t BatchSerial = 0;
  std::size_t BatchLookedUp = 0;
  // The numbering of the paths handed to Insert as text.
  std::shared_ptr<TPreparedPaths::TNumbering> TextNumbering = TPreparedPaths::NewNumbering();
  std::vector<std::unique_ptr<char[]>> TextChunks;
  char* TextCursor = nullptr;  // the free part of the last small-text block
  std::size_t TextLeft = 0;
  std::vector<std::string_view> Templates;
  // A word of the path being matched: where it begins in MatchedPath and its key in UpperPath, its size,
  // the first sixteen bytes of its key as TWordSlot holds them, and the KeyHash of the key, made when a
  // wide node first needs it (kNoHash until then; a key whose hash is kNoHash only has it made again).
  struct TPathWord {
    std::uint32_t At, Size;
    std::uint64_t Head, Tail;
    std::size_t Hash;
  };
  static constexpr std::size_t kNoHash = 0;
  std::string_view PathKey(const TPathWord& word) const { return {UpperPath.data() + word.At, word.Size}; }
  // The path being matched, its words packed one space apart in each of its parts, while it is matched.
  std::string_view MatchedPath;
  std::vector<TPathWord> PathWords;
  // The number of PathWords of the input, which lie after the context in MatchedPath; all of them
  // for a path matched whole.
  std::uint32_t InputWords = 0;
  // For each set of MarkersNeeded, the last position of the path being matched from which every one
  // of those markers still comes: its words' count for none, else the earliest of the markers' last
  // places (0 when one is missing, which lets only the root go on at 0, a wildcard never).
  std::array<std::uint32_t, 4> MarkerReach{};
  // The part of a path that Match joins after the input, split: the match of a turn and every srai of
  // it share "that" and "topic" while no template sets them, so it is split again only when it reads
  // otherwise. It leads JoinedPath and UpperPath, the input following it, until MatchPath overwrites
  // them.
  struct TContext {
    // Whether Text is " <that> " + that + " <topic> " + topic.
    bool Holds(std::string_view that, std::string_view topic) const;
    std::string Text;                           // untrimmed; empty while the buffers hold no context
    std::size_t Size = 0;                       // of its words packed, as they lead JoinedPath
    std::vector<TPathWord> Words;               // of the trimmed text
    std::uint32_t LastThat = 0, LastTopic = 0;  // the places in Words of the last of these markers
    // The version of Memory's variables that MatchInput read "that" and "topic" of Text from, so that
    // it reads them again only once they may have changed; 0 while Text was not set from them.
    std::uint64_t VarsVersion = 0;
  };
  TContext Context;
  std::vector<TFrame> Frames;            // the explicit stack of one match
  std::string JoinedPath;                // holds MatchedPath, the context first, and room past it
  std::unique_ptr<TFailMap> FailedFrom;  // per wildcard node: the first start known to fail
};
