// The markup scanner: walks a zero-terminated single-byte text from left to right and stops at each
// part (tag, text, comment, ...), exposing it in a few fields until the next call. No tree is built;
// parts are positions into the scanner's own buffer (or into an entity's replacement text). A text
// walked often can be read once into a TScannedText, whose parts later walks replay.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum TPartKind : std::uint8_t {
  pkNone,
  pkProlog,
  pkComment,
  pkInstruction,
  pkDoctype,
  pkStartTag,
  pkEmptyTag,
  pkEndTag,
  pkText,
  pkCData
};
// Display names of the part kinds, indexed by TPartKind.
extern const char* const PartKindNames[10];

// How an attribute got its value.
enum TValueKind : std::uint8_t { vkNormal, vkImplied, vkFixed, vkDefault };
extern const char* const ValueKindNames[4];

// The declared type of an attribute (dtUnknown when its element has no declaration).
enum TDeclType : std::uint8_t {
  dtUnknown,
  dtCData,
  dtId,
  dtIdRef,
  dtIdRefs,
  dtEntity,
  dtEntities,
  dtNmToken,
  dtNmTokens,
  dtNotation,
  dtEnumeration
};
extern const char* const DeclTypeNames[11];

// Name-start characters: ":", "A"-"Z", "_", "a"-"z" and the bytes 0xC0-0xD6, 0xD8-0xF6, 0xF8-0xFF.
bool IsNameStartChar(char c) noexcept;
// The ";" that ends the reference beginning at p ("&" or "%" followed at once by a name, by "#" and
// decimal digits or by "#x" and hexadecimal digits, then ";"); nullptr when p begins no reference and
// is a plain character. Reads no further than the text's zero byte.
const char* ReferenceEnd(const char* p) noexcept;
// The character of a numeric reference's digits (at least one, all valid): a value up to 255 is that
// Windows-1251 byte; a larger one is the Windows-1251 form of that Unicode character, "?" without one.
char NumberChar(std::string_view digits, bool hex) noexcept;
// Encodings whose bytes the scanner takes as Windows-1251 as they are, which is right for them.
bool ReadsEncodingAsIs(std::string_view encoding);
// True when the zero-terminated text at p begins with `prefix` (never reads past its zero).
bool StartsWithAt(const char* p, std::string_view prefix) noexcept;

// Whether two names are spelled alike. The parts of a record share the text of a name, so that names
// taken from one record are mostly told alike by their place, without a comparison of their bytes.
inline bool SameName(std::string_view name, std::string_view other) {
  return name.size() == other.size() && (name.data() == other.data() || name == other);
}

// Bisection over a list sorted by name (byte order): low = 0, high = count, midpoint rounded down;
// a smaller entry moves low, a greater one moves high; fails when a midpoint repeats. Returns the
// index of an exact match or -1.
template <class Nodes, class NameOf>
int BisectByName(const Nodes& nodes, std::string_view name, NameOf nameOf) {
  int low = 0;
  int high = static_cast<int>(nodes.size());
  int last = -1;
  while (high > 0) {
    const int mid = (low + high) / 2;
    if (mid == last) break;
    last = mid;
    const int c = std::string_view(nameOf(*nodes[mid])).compare(name);
    if (c == 0) return mid;
    if (c < 0) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return -1;
}

class TNvpNode {
 public:
  TNvpNode() = default;
  TNvpNode(std::string name, std::string value) : NodeName(std::move(name)), NodeValue(std::move(value)) {}
  virtual ~TNvpNode();
  std::string NodeName;
  std::string NodeValue;
};

// An owning list of name/value nodes kept in ascending byte order of NodeName.
class TNvpList {
 public:
  TNvpList() = default;
  TNvpList(const TNvpList&) = delete;
  TNvpList& operator=(const TNvpList&) = delete;
  virtual ~TNvpList();

  // Inserts after the last entry whose name is smaller; before entries of an equal name.
  void AddNode(std::unique_ptr<TNvpNode> node);
  // Bisection (BisectByName); nullptr when not found.
  TNvpNode* FindNode(std::string_view name) const;
  int IndexOf(std::string_view name) const;
  int Count() const { return static_cast<int>(Nodes.size()); }
  TNvpNode* Node(int index) const { return Nodes[index].get(); }
  // Removes every entry of that name; returns the removed nodes (the caller decides their fate).
  std::vector<std::unique_ptr<TNvpNode>> RemoveNodes(std::string_view name);
  virtual void Clear();

 protected:
  std::vector<std::unique_ptr<TNvpNode>> Nodes;
};

class TAttr : public TNvpNode {
 public:
  TValueKind ValueKind = vkNormal;
  TDeclType DeclType = dtUnknown;
};

// The attributes of a tag. Cleared nodes are kept for reuse so that reading tags does not allocate
// once the list has grown to the widest tag seen.
class TAttrList : public TNvpList {
 public:
  TAttr* Attr(int index) const { return static_cast<TAttr*>(Nodes[index].get()); }
  // A cleared TAttr (from the spare nodes when there are any), not yet in the list.
  std::unique_ptr<TAttr> NewAttr();
  // Keeps the first `count` attributes as they are and adds cleared ones after them (from the spare
  // nodes when there are any), for a caller that then sets every attribute of a list already in order.
  void Resize(int count) {
    if (count != Count()) ResizeNodes(count);
  }
  void Clear() override;

 private:
  void ResizeNodes(int count);

  std::vector<std::unique_ptr<TNvpNode>> Spare;
};

// The value of the attribute `name`, or "" when there is none. Of two same-named attributes in one tag
// the one written first wins (as AddNode puts a later equal name before the earlier one, that is the
// last of the run of equal names).
std::string AttrValue(const TAttrList& list, std::string_view name);
// The same as a view into the list, valid until the list changes; empty when absent.
std::string_view AttrView(const TAttrList& list, std::string_view name);

class TXmlParser;
class TElemList;
class TScannedText;

struct TEntityStackNode {
  std::unique_ptr<TXmlParser> OwnedScanner;
  std::string SavedEncoding;
  const char* ResumeAt = nullptr;
  std::string EntityName;  // the entity being read ("" for none); it may not be entered again meanwhile
  bool Parameter = false;  // a parameter entity (its names are apart from those of general entities)
};

// Replacement texts currently being read, innermost last.
class TEntityStack {
 public:
  explicit TEntityStack(TXmlParser& owner) : OwnerScanner(owner) {}
  TEntityStack(const TEntityStack&) = delete;
  TEntityStack& operator=(const TEntityStack&) = delete;
  ~TEntityStack();

  void PushEntity(std::unique_ptr<TXmlParser> scanner, const char* resumeAt, std::string_view entityName = {},
                  bool parameter = false);
  // nullptr when empty; otherwise leaves the innermost text (restoring the owner's ActiveEncoding when
  // one was saved) and returns where reading goes on.
  const char* PopEntity();
  // True while the named entity is being read.
  bool IsOpen(std::string_view entityName, bool parameter) const;
  int Count() const { return static_cast<int>(Nodes.size()); }
  bool Empty() const { return Nodes.empty(); }
  // Leaves every entered text; reading positions are not restored.
  void Clear() {
    if (!Nodes.empty()) Truncate(0);
  }
  // Leaves entered texts until `count` remain.
  void Truncate(int count);

  TXmlParser& OwnerScanner;

 private:
  std::vector<TEntityStackNode> Nodes;
};

class TXmlParser {
 public:
  // Bound on the total size of entity replacement texts entered or inserted for one loaded document:
  // past it references stay unresolved, so nested or self-multiplying entities cannot exhaust memory.
  static constexpr std::size_t kMaxExpansion = 1000000;
  // Bound on entities entered inside one another, in text, attribute values and declarations; a deeper
  // reference stays unresolved (expanding values recurses, and deep input could overflow the stack).
  static constexpr int kMaxEntityDepth = 64;

  TXmlParser();
  TXmlParser(const TXmlParser&) = delete;
  TXmlParser& operator=(const TXmlParser&) = delete;
  virtual ~TXmlParser();

  // CloseScan, then the whole file (path in Windows-1251, "\" or "/" between folders) becomes the
  // buffer. Read without locking; false (and an empty scanner) when it cannot be read, with the
  // reason in OpenError.
  bool OpenFile(const std::string& path);
  // OpenFile of the file the operating system names osPath (UTF-8, "/" between folders, any bytes a
  // file system allows), known in messages and DocumentName as path.
  bool OpenOsFile(const std::string& osPath, const std::string& path);
  // Why the last OpenFile failed, an errno value (EISDIR, EINVAL for other files that are not regular
  // ones); 0 after one that read its file.
  int OpenError = 0;
  // CloseScan, then a copy of the text (up to any zero byte) becomes the buffer; DocumentName "<MEM>".
  bool OpenText(std::string_view text);
  // CloseScan, then the text of `scanned` becomes the buffer, read as a new scanner reads it after
  // OpenText: while PackWhitespace is on, NextPart takes each part from the record instead of reading
  // it, leaving every field and position as reading would. `scanned` must outlive the scan.
  void OpenScanned(const TScannedText& scanned);
  // Restarts the walk: PartKind pkNone, PartName/PartContent empty, positions none, Attributes and
  // OpenEntities emptied.
  void BeginScan();
  // Moves to the next part; false at the end of the text (and again on every later call).
  bool NextPart();
  // While a record is replayed and the current part is its start tag `name`: moves in one step to the
  // end tag at which walking on with NextPart, nested tags of that name counted, would stop, leaving
  // every field as that walk would, and returns the number of parts passed. -1 (nothing moved) in
  // every other case, and when the text ends before that end tag.
  long SkipRecorded(std::string_view name);
  // While a record is replayed and the current part is a start tag of it: does in one step the walk of
  // CollectItems (UCursor.h) up to the first end tag `name`, every start tag `item` passed over up to
  // its closing tag, appending the PartEnd of each of those start tags to `items` and leaving every
  // field as that walk would. Returns the number of parts the walk reads. -1 (nothing moved, nothing
  // appended) in every other case, and when the text ends first or an item is not closed.
  long CollectRecorded(std::string_view name, std::string_view item, std::vector<const char*>& items);
  // Where the walk goes on: after PartEnd, and while a record is replayed, with the recorded part that
  // follows. GoOnFrom(Place()) later puts the walk back there, as setting PartEnd back does, without the
  // search of the record that a PartEnd set alone needs.
  struct TPlace {
    const char* End = nullptr;
    std::size_t Next = 0;
  };
  TPlace Place() const { return {PartEnd, ScannedNext}; }
  void GoOnFrom(TPlace place) {
    PartEnd = place.End;
    ScannedNext = place.Next;
  }
  // Releases the text and the declarations; keeps ActiveEncoding and the part fields.
  void CloseScan();
  // The index in the record replayed of the current part when NextPart, SkipRecorded or CollectRecorded
  // took it from the record; npos when the part was read or there is none.
  std::size_t RecordedPart() const { return TakenPart; }
  // Name() in a view that stays valid as the walk moves on: into the record replayed while the name is
  // left there (until CloseScan), otherwise into `keep`, which PartName is then copied to.
  std::string_view KeptName(std::string& keep) const;
  // Attr(name) in a view that stays valid as the walk moves on, kept as KeptName keeps the name.
  std::string_view KeptAttr(std::string_view name, std::string& keep) const;

  // Opens an external entity named by a system literal: a scanner over that file, or over an empty
  // text when the file cannot be read or lies outside the folder of this document (absolute paths,
  // "..", a document held in memory).
  virtual std::unique_ptr<TXmlParser> FetchEntity(const std::string& systemLiteral,
                                                  const std::string& publicLiteral,
                                                  const std::string& notation);
  // How the bytes of a file just opened are read. One that declares no encoding (no XML declaration,
  // or one without an encoding) is UTF-8 when its bytes are well-formed UTF-8 with some non-ASCII
  // character, Windows-1251 otherwise (Windows-1251 Russian is practically never well-formed UTF-8):
  // ActiveEncoding and ImpliedEncoding say which. One that declares an encoding other than UTF-8 and
  // Windows-1251, or begins with a UTF-16 byte-order mark, is converted to UTF-8 by iconv and read as
  // UTF-8 (Transcoded); an encoding iconv does not know is read byte for byte. A declared wide
  // encoding (UTF-16 …) without a byte-order mark counts as no declaration (IgnoresDeclaredEncoding).
  void ChooseEncoding();
  // Whether ActiveEncoding names UTF-8 (in any letter case): the text is decoded from UTF-8.
  bool DecodesUtf8() const;
  // UTF-8 to Windows-1251 when ActiveEncoding names UTF-8 (in any letter case), the text otherwise.
  std::string DecodeText(std::string_view text) const;
  // Raised for each declaration and each piece of markup met in a document type declaration; `at` is
  // where it begins. Does nothing.
  virtual void DeclarationRead(const char* at);

  // The loaded text: first character and its terminating zero (an empty text when nothing is loaded).
  const char* Buffer() const;
  const char* BufferEnd() const;
  int BufferSize() const;  // text length + 1; 0 when empty
  // The current part's name, content and attributes: those of the fields, or of the recorded part
  // that they stand for while LeaveTextsInRecord is on. A view is valid until the walk moves.
  std::string_view Name() const;
  std::string_view Content() const;
  int AttrCount() const;
  // AttrView of the attributes.
  std::string_view Attr(std::string_view name) const;

  // For the declaration reader. Accounts `size` bytes of replacement text against kMaxExpansion; false
  // (nothing accounted) when the bound would be passed.
  bool ReserveExpansion(std::size_t size);
  // Keeps a fetched scanner (and its text) until CloseScan.
  void RetainScanner(std::unique_ptr<TXmlParser> scanner) { RetainedScanners.push_back(std::move(scanner)); }
  // A copy of `text` (zero byte before and after) that stays valid until CloseScan; the first character.
  const char* RetainText(std::string_view text);

  std::string DocumentName;
  std::string DeclaredVersion;
  std::string DeclaredEncoding;
  bool DeclaredStandalone = false;
  std::string DoctypeName;
  const char* DoctypeStart = nullptr;  // the "<" of the declaration that was read
  const char* DoctypeEnd = nullptr;
  bool PackWhitespace = true;
  // While on, a part taken from the record leaves PartName, PartContent and Attributes as they were, for
  // a walk whose readers all read them through Name(), Content(), AttrCount() and Attr(): those then
  // read the record. Reading a part puts the fields right first; CloseScan empties those left to the
  // record, and turns this off.
  bool LeaveTextsInRecord = false;
  TEntityStack OpenEntities;
  std::string ActiveEncoding;
  // What an XML declaration without an encoding stands for.
  std::string ImpliedEncoding = "UTF-8";
  // Whether ChooseEncoding converted the text to UTF-8 from the encoding it declares; when the bytes
  // were well-formed UTF-8 before, the line of the first that is not ASCII (a file that says it is in
  // another encoding than it is), else 0.
  bool Transcoded = false;
  int TranscodedUtf8Line = 0;
  // Whether ChooseEncoding passed over a declared wide encoding (UTF-16 …) of a file without a byte-order
  // mark, whose declaration reads as 8-bit text: the file is read as one that declares no encoding.
  bool IgnoresDeclaredEncoding = false;
  std::unique_ptr<TElemList> ElementDecls;
  TNvpList EntityDecls;
  TNvpList ParamEntityDecls;
  TNvpList NotationDecls;

  TPartKind PartKind = pkNone;
  std::string PartName;
  std::string PartContent;
  const char* PartStart = nullptr;
  const char* PartEnd = nullptr;
  TAttrList Attributes;

 private:
  friend class TEntityStack;
  friend class TScannedText;
  void ReadProlog();
  void ReadInstruction();
  void ReadComment();
  void ReadCData();
  void ReadDoctypePart();
  void ReadTag();
  void ReadText();
  const char* ReadAttributes(const char* p);
  void ProcessAttrValue(TAttr& attr);
  void ExpandEntityRefs(std::string& value, std::vector<std::string>& open, int depth);
  void ResolveTextReference(const char*& p, const char* semicolon);
  static void AppendDecoded(std::string& out, std::string_view text, bool utf8);
  // NextPart taking the part from the record.
  enum TReplayed : std::uint8_t {
    rpTaken,        // the part read from where the walk is
    rpEnded,        // the end of the text, every field left as reading up to it leaves them
    rpNotRecorded,  // no read of the record starts where the walk is
  };
  TReplayed ReplayPart();
  // ReplayPart where no recorded part is read from `from` (an offset into the text).
  TReplayed EndReplay(std::size_t from);
  // NextPart reading the part from the text.
  bool ReadPart();
  void TakePart(std::size_t index);
  // TakePart of a part that a walk from the recorded part `from` reaches, the content left as that
  // walk leaves it.
  void TakePartAfter(std::size_t from, std::size_t index);
  // Whether the current part is the recorded part `index`, and the walk goes on from its end.
  bool AtRecordedPart(std::size_t index) const;
  // PartContent := the content of the recorded part `index`, or emptied; left to the record while
  // LeaveTextsInRecord is on.
  void TakeContent(std::size_t index);
  void EmptyContent();
  // The content of the recorded part `index` copied into PartContent.
  void CopyContent(std::size_t index);
  // PartName and Attributes := those of the recorded part `index`; left to the record while
  // LeaveTextsInRecord is on.
  void TakeNameAndAttributes(std::size_t index);
  // The name and attributes of the recorded part `index` copied into the fields.
  void CopyNameAndAttributes(std::size_t index);
  // Copies into the fields the texts left to the record.
  void PutTextsInFields();
  // The part of CloseScan that resets what walking a text changes: the positions, the attributes, the
  // entities entered, the texts left to the record and the record itself.
  void EndWalk();

  std::string Text;  // a zero byte, the loaded text, then the string's own terminating zero
  std::size_t Expanded = 0;
  // Replacement texts and fetched scanners read during this document, kept until CloseScan so that
  // every position handed out (PartStart, PartEnd, a saved PartEnd) stays valid.
  std::vector<std::unique_ptr<std::string>> Retained;
  std::vector<std::unique_ptr<TXmlParser>> RetainedScanners;
  // The record being replayed (nullptr: the text is read) and the index of the part expected next.
  const TScannedText* Scanned = nullptr;
  std::size_t ScannedNext = 0;
  std::size_t TakenPart = std::string::npos;
  // The recorded parts whose texts the fields stand for while LeaveTextsInRecord is on: that of PartName
  // and Attributes, and that of PartContent (kEmptied: an emptied one); npos: the fields hold their own.
  static constexpr std::size_t kEmptied = std::string::npos - 1;
  std::size_t NamePart = std::string::npos;
  std::size_t ContentPart = std::string::npos;
};

// A text read once by a scanner and kept with every part read from it, so that walking it again
// takes the parts from the record (TXmlParser::OpenScanned). Only a text whose parts depend on their
// position alone is recorded: a prolog or a document type declaration would change how the text
// after it is read.
class TScannedText {
 public:
  // The record of the text as a new scanner reads it after OpenText and BeginScan; nullptr for a text
  // holding a zero byte, "<?xml" or "<!DOCTYPE".
  static std::unique_ptr<const TScannedText> Scan(std::string_view text);
  // The text recorded.
  std::string_view Source() const { return std::string_view(Text).substr(1); }
  // Bytes held by the record.
  std::size_t Size() const;
  // The parts recorded, in text order: the kind and the name of each (a name only for kinds that set one).
  std::size_t PartCount() const { return Parts.size(); }
  TPartKind PartKindAt(std::size_t index) const { return Parts[index].Kind; }
  std::string_view PartNameAt(std::size_t index) const { return NameView(Parts[index].Name); }

 private:
  friend class TXmlParser;
  // A range of Strings.
  struct TSpan {
    std::uint32_t At = 0;
    std::uint32_t Size = 0;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  struct TPart {
    // Offsets from the first character: where the read of the part began (after the part before,
    // so before a passed-over whitespace-only text, if any), and the part's first and last character.
    std::uint32_t From;
    std::uint32_t Start;
    std::uint32_t End;
    TPartKind Kind;
    // Into Names (kNone for a kind that sets no name): parts of one name share it, so that walks
    // compare names as numbers.
    std::uint32_t Name;
    TSpan Content;
    std::uint32_t FirstAttr;  // into Attrs
    std::uint32_t AttrCount;
    // For a start tag: the index of the end tag of its name that closes it, nested start and end
    // tags of that name counted (kNone: the text ends first).
    std::uint32_t Closer;
    // The last part up to this one that left PartContent set or cleared (kNone: none).
    std::uint32_t LastContent;
    // For a start tag whose contents up to its closer hold, besides parts that are not tags and empty
    // tags, only elements each closed by an end tag of its name (its children, passed over whole): the
    // first of their entries in ChildEnds, their number, and the name they share (kNone when they differ
    // or there are none). ChildCount is kNone for every other part.
    std::uint32_t FirstChild;
    std::uint32_t ChildCount;
    std::uint32_t ChildName;
  };
  struct TAttrRecord {
    TSpan Name;
    TSpan Value;
    TValueKind ValueKind;
    TDeclType DeclType;
  };

  TScannedText() = default;
  TSpan Keep(std::string_view text);
  // Every span kept lies within Strings.
  std::string_view View(TSpan span) const { return std::string_view(Strings.data() + span.At, span.Size); }
  std::string_view NameView(std::uint32_t name) const {
    return name == kNone ? std::string_view() : View(Names[name]);
  }
  // The index in Names of `name`; kNone when no part has that name.
  std::uint32_t NameIndex(std::string_view name) const;
  // The index of the part that a read starting at `offset` yields, trying `next` first; -1 when no
  // read of the record starts there.
  int PartFrom(std::size_t offset, std::size_t next) const {
    if (next < Parts.size() && ReadFrom(Parts[next], offset)) return static_cast<int>(next);
    // A walk moved back (to a saved PartEnd) or forward: parts are in text order.
    return FindPartFrom(offset);
  }
  int FindPartFrom(std::size_t offset) const;
  // Sets the children of every start tag, once every closer is known.
  void FindChildren();
  static bool ReadFrom(const TPart& part, std::size_t offset) {
    return part.From == offset || part.Start == offset;
  }

  std::string Text;          // a zero byte, the text, then the string's own terminating zero
  std::string Strings;       // the names, contents and attributes of the parts
  std::vector<TSpan> Names;  // the distinct part names, each once
  std::vector<TPart> Parts;
  std::vector<TAttrRecord> Attrs;
  std::vector<std::uint32_t> ChildEnds;  // the offsets of the last characters of the children's start tags
  // Where the read after the last part begins (0 when there is none): from there on only a text that
  // packs to nothing, if anything, is read before the end.
  std::uint32_t Tail = 0;
};

inline std::string_view TXmlParser::Name() const {
  if (NamePart == std::string::npos) return PartName;
  return Scanned->NameView(Scanned->Parts[NamePart].Name);
}

inline std::string_view TXmlParser::Content() const {
  if (ContentPart == std::string::npos) return PartContent;
  if (ContentPart == kEmptied) return {};
  return Scanned->View(Scanned->Parts[ContentPart].Content);
}

// Inline, so that the comparisons with the name an element looks up are made for its size.
inline std::string_view TXmlParser::Attr(std::string_view name) const {
  if (NamePart == std::string::npos) return AttrView(Attributes, name);
  // The records are in list order, so the value AttrView finds is that of the last record of the name.
  const TScannedText::TPart& part = Scanned->Parts[NamePart];
  std::string_view value;
  for (std::uint32_t k = 0; k < part.AttrCount; ++k) {
    const TScannedText::TAttrRecord& record = Scanned->Attrs[part.FirstAttr + k];
    if (Scanned->View(record.Name) == name) value = Scanned->View(record.Value);
  }
  return value;
}

inline std::string_view TXmlParser::KeptName(std::string& keep) const {
  if (NamePart != std::string::npos) return Name();
  keep = PartName;
  return keep;
}

inline std::string_view TXmlParser::KeptAttr(std::string_view name, std::string& keep) const {
  if (NamePart != std::string::npos) return Attr(name);
  keep = AttrView(Attributes, name);
  return keep;
}

inline int TXmlParser::AttrCount() const {
  if (NamePart == std::string::npos) return Attributes.Count();
  return static_cast<int>(Scanned->Parts[NamePart].AttrCount);
}
