#include "markup/UXmlParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <unordered_map>

#include "engine/UText.h"
#include "markup/UDtd.h"
#include "markup/UStrings.h"

const char* const PartKindNames[10] = {"",          "XML Prolog", "Comment", "PI",   "DTD Declaration",
                                       "Start Tag", "Empty Tag",  "End Tag", "Text", "CDATA"};
const char* const ValueKindNames[4] = {"Normal", "Implied", "Fixed", "Default"};
const char* const DeclTypeNames[11] = {"Unknown",  "CDATA",   "ID",       "IDREF",    "IDREFS",     "ENTITY",
                                       "ENTITIES", "NMTOKEN", "NMTOKENS", "Notation", "Enumeration"};

namespace {

// The text of a scanner with nothing loaded: a zero before it keeps "the character before" valid.
constexpr char kEmptyText[2] = {0, 0};
// The DocumentName of a text in memory.
constexpr std::string_view kMemoryName = "<MEM>";

enum : std::uint8_t {
  kNameStart = 1,     // begins an attribute name
  kTagNameStop = 2,   // ends a tag name
  kAttrNameStop = 4,  // ends an attribute name
  kTargetStop = 8,    // ends an instruction target
  kNameChar = 16,     // goes on a name: name-start characters, digits, "-", "." and every byte from 0x80
};

constexpr std::array<std::uint8_t, 256> MakeClasses() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool space = c == 9 || c == 10 || c == 13 || c == 32;
    if (c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
        (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || c >= 0xF8)
      t[c] |= kNameStart;
    if (space || c == '/' || c == '>' || c == 0) t[c] |= kTagNameStop;
    if (space || c == '/' || c == '=' || c == '>' || c == 0) t[c] |= kAttrNameStop;
    if (space || c == '?' || c == '>' || c == 0) t[c] |= kTargetStop;
    if ((t[c] & kNameStart) != 0 || (c >= '0' && c <= '9') || c == '-' || c == '.' || c >= 0x80)
      t[c] |= kNameChar;
  }
  return t;
}
constexpr std::array<std::uint8_t, 256> kClasses = MakeClasses();

inline bool Is(char c, std::uint8_t cls) {
  return (kClasses[static_cast<unsigned char>(c)] & cls) != 0;
}

// The first occurrence of `seq` at or after p, or nullptr.
const char* FindSeq(const char* p, std::string_view seq) {
  for (;; ++p) {
    p = std::strchr(p, seq[0]);
    if (p == nullptr) return nullptr;
    if (StartsWithAt(p, seq)) return p;
  }
}

const char* EndOf(const char* p) {
  return p + std::strlen(p);
}

// The last character of `seq` found at or after p; the last character of the text without it.
const char* EndOfSeq(const char* p, std::string_view seq) {
  const char* at = FindSeq(p, seq);
  return at != nullptr ? at + seq.size() - 1 : EndOf(p) - 1;
}

bool IsAscii(const char* p, const char* end) {
  for (; p + 8 <= end; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if ((word & 0x8080808080808080ULL) != 0) return false;
  }
  for (; p < end; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) return false;
  return true;
}

bool IsPredefined(std::string_view name, char& out) {
  if (name == "lt") {
    out = '<';
  } else if (name == "gt") {
    out = '>';
  } else if (name == "amp") {
    out = '&';
  } else if (name == "apos") {
    out = '\'';
  } else if (name == "quot") {
    out = '"';
  } else {
    return false;
  }
  return true;
}

// A path below `base` (both canonical): every component of base is a prefix of path.
bool IsBelow(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto b = base.begin();
  auto p = path.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

}  // namespace

bool IsNameStartChar(char c) noexcept {
  return Is(c, kNameStart);
}

bool ReadsEncodingAsIs(std::string_view encoding) {
  return SameText1251(encoding, "windows-1251") || SameText1251(encoding, "cp1251") ||
         SameText1251(encoding, "us-ascii") || SameText1251(encoding, "ascii");
}

const char* ReferenceEnd(const char* p) noexcept {
  const char* q = p + 1;
  if (*q == '#') {
    const bool hex = q[1] == 'x' || q[1] == 'X';
    q += hex ? 2 : 1;
    const char* digits = q;
    while (hex ? std::isxdigit(static_cast<unsigned char>(*q)) != 0 : *q >= '0' && *q <= '9') ++q;
    return q > digits && *q == ';' ? q : nullptr;
  }
  if (!IsNameStartChar(*q)) return nullptr;
  while (Is(*q, kNameChar)) ++q;
  return *q == ';' ? q : nullptr;
}

char NumberChar(std::string_view digits, bool hex) noexcept {
  assert(!digits.empty());
  constexpr char32_t kBeyond = 0x110000;  // past the last code point: the value stops growing there
  char32_t value = 0;
  for (char c : digits) {
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    assert(d >= 0 && d < (hex ? 16 : 10));
    value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(d), kBeyond);
  }
  if (value <= 0xFF) return static_cast<char>(value);
  const int byte = value < kBeyond ? UnicodeToCp1251(value) : -1;
  return byte < 0 ? '?' : static_cast<char>(byte);
}

bool StartsWithAt(const char* p, std::string_view prefix) noexcept {
  for (char c : prefix) {
    if (*p != c) return false;
    ++p;
  }
  return true;
}

TNvpNode::~TNvpNode() = default;

TNvpList::~TNvpList() = default;

void TNvpList::AddNode(std::unique_ptr<TNvpNode> node) {
  const auto at = std::lower_bound(
      Nodes.begin(), Nodes.end(), node->NodeName,
      [](const std::unique_ptr<TNvpNode>& n, const std::string& name) { return n->NodeName < name; });
  Nodes.insert(at, std::move(node));
}

int TNvpList::IndexOf(std::string_view name) const {
  return BisectByName(Nodes, name, [](const TNvpNode& n) -> const std::string& { return n.NodeName; });
}

TNvpNode* TNvpList::FindNode(std::string_view name) const {
  const int i = IndexOf(name);
  return i < 0 ? nullptr : Nodes[i].get();
}

std::vector<std::unique_ptr<TNvpNode>> TNvpList::RemoveNodes(std::string_view name) {
  std::vector<std::unique_ptr<TNvpNode>> removed;
  for (auto it = Nodes.begin(); it != Nodes.end();) {
    if ((*it)->NodeName == name) {
      removed.push_back(std::move(*it));
      it = Nodes.erase(it);
    } else {
      ++it;
    }
  }
  return removed;
}

void TNvpList::Clear() {
  Nodes.clear();
}

std::unique_ptr<TAttr> TAttrList::NewAttr() {
  if (Spare.empty()) return std::make_unique<TAttr>();
  std::unique_ptr<TAttr> attr(static_cast<TAttr*>(Spare.back().release()));
  Spare.pop_back();
  attr->NodeName.clear();
  attr->NodeValue.clear();
  attr->ValueKind = vkNormal;
  attr->DeclType = dtUnknown;
  return attr;
}

void TAttrList::ResizeNodes(int count) {
  while (Count() > count) {
    Spare.push_back(std::move(Nodes.back()));
    Nodes.pop_back();
  }
  while (Count() < count) Nodes.push_back(NewAttr());
}

void TAttrList::Clear() {
  if (Nodes.empty()) return;
  for (auto& node : Nodes) Spare.push_back(std::move(node));
  Nodes.clear();
}

std::string_view AttrView(const TAttrList& list, std::string_view name) {
  int i = list.IndexOf(name);
  if (i < 0) return {};
  while (i + 1 < list.Count() && list.Node(i + 1)->NodeName == name) ++i;
  return list.Node(i)->NodeValue;
}

std::string AttrValue(const TAttrList& list, std::string_view name) {
  return std::string(AttrView(list, name));
}

TEntityStack::~TEntityStack() = default;

void TEntityStack::PushEntity(std::unique_ptr<TXmlParser> scanner, const char* resumeAt,
                              std::string_view entityName, bool parameter) {
  TEntityStackNode node;
  node.OwnedScanner = std::move(scanner);
  node.SavedEncoding = OwnerScanner.ActiveEncoding;
  node.ResumeAt = resumeAt;
  node.EntityName = entityName;
  node.Parameter = parameter;
  Nodes.push_back(std::move(node));
}

const char* TEntityStack::PopEntity() {
  if (Nodes.empty()) return nullptr;
  TEntityStackNode& node = Nodes.back();
  // The scanner's text is kept until CloseScan: a caller may still hold positions into it.
  if (node.OwnedScanner) OwnerScanner.RetainedScanners.push_back(std::move(node.OwnedScanner));
  if (!node.SavedEncoding.empty()) OwnerScanner.ActiveEncoding = node.SavedEncoding;
  const char* resume = node.ResumeAt;
  Nodes.pop_back();
  return resume;
}

bool TEntityStack::IsOpen(std::string_view entityName, bool parameter) const {
  for (const auto& node : Nodes)
    if (node.Parameter == parameter && node.EntityName == entityName) return true;
  return false;
}

void TEntityStack::Truncate(int count) {
  while (Count() > count) {
    if (Nodes.back().OwnedScanner)
      OwnerScanner.RetainedScanners.push_back(std::move(Nodes.back().OwnedScanner));
    Nodes.pop_back();
  }
}

TXmlParser::TXmlParser() : OpenEntities(*this), ElementDecls(std::make_unique<TElemList>()) {}

TXmlParser::~TXmlParser() {
  CloseScan();
}

const char* TXmlParser::Buffer() const {
  const std::string& text = Scanned != nullptr ? Scanned->Text : Text;
  return text.empty() ? kEmptyText + 1 : text.data() + 1;
}

const char* TXmlParser::BufferEnd() const {
  const std::string& text = Scanned != nullptr ? Scanned->Text : Text;
  return text.empty() ? kEmptyText + 1 : text.data() + text.size();
}

int TXmlParser::BufferSize() const {
  return static_cast<int>(Scanned != nullptr ? Scanned->Text.size() : Text.size());
}

bool TXmlParser::OpenFile(const std::string& path) {
  return OpenOsFile(ToOsPath(path), path);
}

bool TXmlParser::OpenOsFile(const std::string& osPath, const std::string& path) {
  CloseScan();
  OpenError = 0;
  // Without O_NONBLOCK, opening a named pipe would wait for a writer; only regular files are read.
  const int fd = ::open(osPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    OpenError = errno;
    return false;
  }
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok) OpenError = errno;
  if (ok && (!S_ISREG(st.st_mode) || st.st_size >= 0x7FFFFFFF)) {
    ok = false;
    OpenError = S_ISDIR(st.st_mode) ? EISDIR : S_ISREG(st.st_mode) ? EFBIG : EINVAL;
  }
  if (ok) {
    const auto size = static_cast<std::size_t>(st.st_size);
    try {
      Text.assign(size + 1, '\0');
    } catch (const std::bad_alloc&) {
      ::close(fd);
      OpenError = ENOMEM;
      return false;
    }
    std::size_t done = 0;
    while (ok && done < size) {
      const ssize_t got = ::read(fd, Text.data() + 1 + done, size - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        if (!ok) OpenError = errno;
        Text.resize(1 + done);
        break;
      }
      done += static_cast<std::size_t>(got);
    }
  }
  ::close(fd);
  if (!ok) {
    std::string().swap(Text);
    return false;
  }
  DocumentName = path;
  return true;
}

namespace {

// The encoding an XML declaration at the start of text names; empty without one.
std::string_view DeclaredEncodingOf(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!text.starts_with("<?xml")) return {};
  text = text.substr(0, text.find("?>"));
  std::size_t at = text.find("encoding");
  if (at == std::string_view::npos) return {};
  at = text.find_first_not_of(" \t\r\n", at + 8);
  if (at == std::string_view::npos || text[at] != '=') return {};
  at = text.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos || (text[at] != '"' && text[at] != '\'')) return {};
  const std::size_t end = text.find(text[at], at + 1);
  return end == std::string_view::npos ? std::string_view() : text.substr(at + 1, end - at - 1);
}

}  // namespace

void TXmlParser::ChooseEncoding() {
  Transcoded = IgnoresDeclaredEncoding = false;
  TranscodedUtf8Line = 0;
  std::string_view text(Buffer(), static_cast<std::size_t>(BufferEnd() - Buffer()));
  const bool utf16 = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
  const std::string declared(utf16 ? std::string_view("UTF-16") : DeclaredEncodingOf(text));
  // A declaration of a wide encoding read as ASCII says nothing true of the bytes after it.
  IgnoresDeclaredEncoding = !utf16 && CodeUnitOf(declared) > 1;
  if (!declared.empty() && !IgnoresDeclaredEncoding &&
      (ReadsEncodingAsIs(declared) || SameText1251(declared, "UTF-8")))
    return;
  const bool utf8 = !IsAscii(text.data(), text.data() + text.size()) && IsValidUtf8(text);
  if (declared.empty() || IgnoresDeclaredEncoding) {
    ImpliedEncoding = utf8 ? "UTF-8" : "";
    ActiveEncoding = ImpliedEncoding;
    return;
  }
  // Another encoding iconv knows becomes UTF-8, which the scanner then reads as it reads UTF-8; an
  // unknown one is read byte for byte.
  std::optional<std::string> converted = ConvertCharset(text, "UTF-8", declared.c_str());
  if (!converted) return;
  if (utf8) {
    const std::size_t first = static_cast<std::size_t>(
        std::find_if(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }) -
        text.begin());
    TranscodedUtf8Line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + first, '\n'));
  }
  Text.assign(1, '\0').append(converted->substr(0, converted->find('\0')));
  Transcoded = true;
  ActiveEncoding = "UTF-8";
}

bool TXmlParser::OpenText(std::string_view text) {
  CloseScan();
  text = text.substr(0, text.find('\0'));
  try {
    Text.reserve(text.size() + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Text.assign(1, '\0');
  Text.append(text);
  DocumentName = kMemoryName;
  return true;
}

void TXmlParser::OpenScanned(const TScannedText& scanned) {
  // Reading the parts of a record's text, which holds neither a prolog nor a document type declaration,
  // loads, declares and retains nothing: a scanner replaying a record already only has its walk ended.
  if (Scanned != nullptr) {
    EndWalk();
  } else {
    CloseScan();
  }
  Scanned = &scanned;
  ScannedNext = 0;
  ActiveEncoding.clear();
  DocumentName = kMemoryName;
}

void TXmlParser::BeginScan() {
  TakenPart = std::string::npos;
  NamePart = ContentPart = std::string::npos;
  PartKind = pkNone;
  PartName.clear();
  PartContent.clear();
  PartStart = nullptr;
  PartEnd = nullptr;
  if (Attributes.Count() > 0) Attributes.Clear();
  OpenEntities.Clear();
}

void TXmlParser::CloseScan() {
  // First, as leaving the entities entered retains their scanners.
  EndWalk();
  std::string().swap(Text);
  DocumentName.clear();
  DeclaredVersion.clear();
  DeclaredEncoding.clear();
  Transcoded = IgnoresDeclaredEncoding = false;
  TranscodedUtf8Line = 0;
  DoctypeName.clear();
  DeclaredStandalone = false;
  DoctypeStart = nullptr;
  DoctypeEnd = nullptr;
  ElementDecls->Clear();
  EntityDecls.Clear();
  ParamEntityDecls.Clear();
  NotationDecls.Clear();
  Retained.clear();
  RetainedScanners.clear();
  Expanded = 0;
}

void TXmlParser::EndWalk() {
  PackWhitespace = true;
  if (Attributes.Count() > 0) Attributes.Clear();
  OpenEntities.Clear();
  // Positions into a released text would dangle; a walk after CloseScan starts over an empty text.
  PartStart = nullptr;
  PartEnd = nullptr;
  // The texts left to the record go with it.
  if (NamePart != std::string::npos) PartName.clear();
  if (ContentPart != std::string::npos) PartContent.clear();
  NamePart = ContentPart = std::string::npos;
  LeaveTextsInRecord = false;
  Scanned = nullptr;
  TakenPart = std::string::npos;
}

bool TXmlParser::ReserveExpansion(std::size_t size) {
  if (size > kMaxExpansion - Expanded) return false;
  Expanded += size;
  return true;
}

const char* TXmlParser::RetainText(std::string_view text) {
  auto copy = std::make_unique<std::string>();
  copy->reserve(text.size() + 1);
  copy->push_back('\0');
  copy->append(text);
  const char* first = copy->data() + 1;
  Retained.push_back(std::move(copy));
  return first;
}

bool TXmlParser::NextPart() {
  if (Scanned != nullptr && PackWhitespace) {
    const TReplayed replayed = ReplayPart();
    if (replayed != rpNotRecorded) return replayed == rpTaken;
  }
  return ReadPart();
}

bool TXmlParser::ReadPart() {
  TakenPart = std::string::npos;
  for (;;) {
    const char* p = PartStart == nullptr ? Buffer() : PartEnd + 1;
    // Leaving a replacement text can land on the end of the text that entered it; leave that one too.
    while (*p == 0 && !OpenEntities.Empty()) p = OpenEntities.PopEntity();
    if (*p == 0) {
      PartStart = BufferEnd();
      PartEnd = PartStart - 1;
      OpenEntities.Clear();
      return false;
    }
    // Reading a part sets the fields, so those left in the record are put right first; the end of the
    // text sets none, and the walk of a record mostly ends there.
    if (NamePart != std::string::npos || ContentPart != std::string::npos) PutTextsInFields();
    PartStart = p;
    PartEnd = p;
    if (p[0] != '<') {
      ReadText();
      if (PackWhitespace && PartContent.empty()) continue;
    } else if (p[1] == '?') {
      if (StartsWithAt(p, "<?xml")) {
        ReadProlog();
      } else {
        ReadInstruction();
      }
    } else if (p[1] == '!' && StartsWithAt(p, "<!--")) {
      ReadComment();
    } else if (p[1] == '!' && StartsWithAt(p, "<!DOCTYPE")) {
      ReadDoctypePart();
    } else if (p[1] == '!' && StartsWithAt(p, "<![CDATA[")) {
      ReadCData();
    } else {
      ReadTag();
    }
    return true;
  }
}

namespace {

// The fields besides PartKind and the positions that reading a part of each kind sets; reading
// leaves the others as the parts before left them.
bool SetsContent(TPartKind kind) {
  return kind == pkText || kind == pkCData || kind == pkInstruction;
}
bool SetsNameAndAttributes(TPartKind kind) {
  return kind == pkStartTag || kind == pkEmptyTag || kind == pkEndTag || kind == pkInstruction;
}

// Copies a text of a record into a field of the scanner. The two never overlap, so the text is appended
// to the emptied field: a plain copy into its capacity, without the overlap handling of assign.
void CopyRecorded(std::string& field, std::string_view text) {
  field.clear();
  field.append(text);
}

}  // namespace

// Inline into NextPart, with TakePart and the content it sets: a part taken from the record is the step
// of every walk over a template, and the end of the text its rare case.
inline TXmlParser::TReplayed TXmlParser::ReplayPart() {
  // A record's text is never empty (it holds its zero bytes) and no part of it lies in another text.
  const char* base = Scanned->Text.data() + 1;
  const std::size_t from = PartStart == nullptr ? 0 : static_cast<std::size_t>(PartEnd + 1 - base);
  const int i = Scanned->PartFrom(from, ScannedNext);
  if (i < 0) return EndReplay(from);
  // A whitespace-only text passed over before the part left the content empty.
  if (from != Scanned->Parts[i].Start) EmptyContent();
  TakePart(static_cast<std::size_t>(i));
  return rpTaken;
}

TXmlParser::TReplayed TXmlParser::EndReplay(std::size_t from) {
  const std::size_t end = Scanned->Text.size() - 1;
  if (from != Scanned->Tail && from != end) return rpNotRecorded;
  // As ReadPart ends the walk: a text that packs to nothing passed over first leaves the kind and an
  // empty content; the texts left in the record read through the accessors as put into the fields.
  if (from != end) {
    PartKind = pkText;
    EmptyContent();
  }
  TakenPart = std::string::npos;
  PartStart = Scanned->Text.data() + 1 + end;
  PartEnd = PartStart - 1;
  OpenEntities.Clear();
  return rpEnded;
}

bool TXmlParser::AtRecordedPart(std::size_t index) const {
  // The walk goes on after PartEnd, so that is what must be the recorded part's end.
  return Scanned != nullptr && PackWhitespace && PartStart != nullptr && ScannedNext == index + 1 &&
         index < Scanned->Parts.size() && PartEnd == Buffer() + Scanned->Parts[index].End;
}

void TXmlParser::TakePartAfter(std::size_t from, std::size_t index) {
  const TScannedText::TPart& part = Scanned->Parts[index];
  if (part.LastContent != TScannedText::kNone && part.LastContent > from) {
    const TScannedText::TPart& last = Scanned->Parts[part.LastContent];
    if (SetsContent(last.Kind)) {
      TakeContent(part.LastContent);
    } else {
      EmptyContent();
    }
  }
  TakePart(index);
}

long TXmlParser::SkipRecorded(std::string_view name) {
  if (ScannedNext == 0 || !AtRecordedPart(ScannedNext - 1)) return -1;
  const std::size_t current = ScannedNext - 1;
  const TScannedText::TPart& part = Scanned->Parts[current];
  if (part.Kind != pkStartTag || part.Closer == TScannedText::kNone ||
      !SameName(Scanned->NameView(part.Name), name)) {
    return -1;
  }
  TakePartAfter(current, part.Closer);
  return static_cast<long>(part.Closer - current);
}

long TXmlParser::CollectRecorded(std::string_view name, std::string_view item,
                                 std::vector<const char*>& items) {
  if (ScannedNext == 0 || !AtRecordedPart(ScannedNext - 1)) return -1;
  const std::size_t current = ScannedNext - 1;
  const TScannedText::TPart& own = Scanned->Parts[current];
  if (own.Kind != pkStartTag) return -1;
  const std::size_t collected = items.size();
  const char* base = Buffer();
  // A name that no part has is kNone, which only parts without a name carry: they are neither tags.
  // The items are mostly the children of the current part, and the end tag that of its name.
  const bool childrenNamed = own.ChildCount != TScannedText::kNone && own.ChildName != TScannedText::kNone &&
                             Scanned->NameView(own.ChildName) == item;
  const std::uint32_t itemName = childrenNamed ? own.ChildName : Scanned->NameIndex(item);
  const std::uint32_t endName =
      SameName(Scanned->NameView(own.Name), name) ? own.Name : Scanned->NameIndex(name);
  // When every child of the element is an item and the walk ends at the element's own end tag, the
  // items are its children.
  const bool childrenAreItems = own.ChildCount == 0 || childrenNamed;
  if (own.ChildCount != TScannedText::kNone && endName == own.Name && childrenAreItems) {
    const std::uint32_t* ends = Scanned->ChildEnds.data() + own.FirstChild;
    items.resize(collected + own.ChildCount);
    for (std::uint32_t k = 0; k < own.ChildCount; ++k) items[collected + k] = base + ends[k];
    TakePartAfter(current, own.Closer);
    return static_cast<long>(own.Closer - current);
  }
  // The walk reads every part up to the end tag, those of the items it passes over included.
  for (std::size_t i = current + 1; i < Scanned->Parts.size(); ++i) {
    const TScannedText::TPart& part = Scanned->Parts[i];
    if (part.Kind == pkStartTag && part.Name == itemName) {
      if (part.Closer == TScannedText::kNone) break;
      items.push_back(base + part.End);
      i = part.Closer;
    } else if (part.Kind == pkEndTag && part.Name == endName) {
      TakePartAfter(current, i);
      return static_cast<long>(i - current);
    }
  }
  items.resize(collected);
  return -1;
}

inline void TXmlParser::TakePart(std::size_t index) {
  assert(Scanned != nullptr && index < Scanned->Parts.size());
  const TScannedText::TPart& part = Scanned->Parts[index];
  assert(part.From <= part.Start && part.Start <= part.End + 1);
  assert(!SetsNameAndAttributes(part.Kind) || part.Name < Scanned->Names.size());
  assert(part.Closer == TScannedText::kNone || (part.Closer > index && part.Closer < Scanned->Parts.size()));
  const char* base = Scanned->Text.data() + 1;
  ScannedNext = index + 1;
  TakenPart = index;
  PartKind = part.Kind;
  PartStart = base + part.Start;
  PartEnd = base + part.End;
  if (SetsContent(part.Kind)) TakeContent(index);
  if (SetsNameAndAttributes(part.Kind)) TakeNameAndAttributes(index);
}

inline void TXmlParser::TakeNameAndAttributes(std::size_t index) {
  if (LeaveTextsInRecord) {
    NamePart = index;
  } else {
    CopyNameAndAttributes(index);
  }
}

inline void TXmlParser::TakeContent(std::size_t index) {
  if (LeaveTextsInRecord) {
    ContentPart = index;
  } else {
    CopyContent(index);
  }
}

void TXmlParser::CopyContent(std::size_t index) {
  CopyRecorded(PartContent, Scanned->View(Scanned->Parts[index].Content));
  ContentPart = std::string::npos;
}

inline void TXmlParser::EmptyContent() {
  if (LeaveTextsInRecord) {
    ContentPart = kEmptied;
  } else {
    PartContent.clear();
    ContentPart = std::string::npos;
  }
}

void TXmlParser::CopyNameAndAttributes(std::size_t index) {
  const TScannedText::TPart& part = Scanned->Parts[index];
  CopyRecorded(PartName, Scanned->NameView(part.Name));
  // The records are in list order, so the nodes of the last tag are overwritten in place.
  Attributes.Resize(static_cast<int>(part.AttrCount));
  for (std::uint32_t k = 0; k < part.AttrCount; ++k) {
    const TScannedText::TAttrRecord& record = Scanned->Attrs[part.FirstAttr + k];
    TAttr& attr = *Attributes.Attr(static_cast<int>(k));
    CopyRecorded(attr.NodeName, Scanned->View(record.Name));
    CopyRecorded(attr.NodeValue, Scanned->View(record.Value));
    attr.ValueKind = record.ValueKind;
    attr.DeclType = record.DeclType;
  }
  NamePart = std::string::npos;
}

void TXmlParser::PutTextsInFields() {
  if (ContentPart == kEmptied) {
    PartContent.clear();
  } else if (ContentPart != std::string::npos) {
    CopyContent(ContentPart);
  }
  ContentPart = std::string::npos;
  if (NamePart != std::string::npos) CopyNameAndAttributes(NamePart);
}

std::unique_ptr<const TScannedText> TScannedText::Scan(std::string_view text) {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max() || text.find('\0') != std::string_view::npos ||
      text.find("<?xml") != std::string_view::npos || text.find("<!DOCTYPE") != std::string_view::npos) {
    return nullptr;
  }
  std::unique_ptr<TScannedText> scanned(new TScannedText());
  TXmlParser reader;
  reader.OpenText(text);
  reader.BeginScan();
  const char* base = reader.Buffer();
  const char* from = base;
  // The start tags not closed yet, by name.
  std::unordered_map<std::string, std::vector<std::uint32_t>> open;
  // The index in Names of each name met.
  std::unordered_map<std::string, std::uint32_t> names;
  std::uint32_t lastContent = kNone;
  while (reader.NextPart()) {
    const auto index = static_cast<std::uint32_t>(scanned->Parts.size());
    TPart part{};
    part.From = static_cast<std::uint32_t>(from - base);
    part.Start = static_cast<std::uint32_t>(reader.PartStart - base);
    part.End = static_cast<std::uint32_t>(reader.PartEnd - base);
    part.Kind = reader.PartKind;
    // Parts lie in the text in order, each after the whitespace passed over before it; a record holds
    // no entity's text (no declarations), so every part is in the text's own buffer.
    assert(reader.PartStart >= from && reader.PartEnd >= reader.PartStart - 1 &&
           reader.PartEnd < reader.BufferEnd());
    part.Name = kNone;
    part.Closer = kNone;
    part.ChildCount = kNone;
    if (part.From != part.Start || SetsContent(part.Kind)) lastContent = index;
    part.LastContent = lastContent;
    if (part.Kind == pkStartTag) {
      open[reader.PartName].push_back(index);
    } else if (part.Kind == pkEndTag) {
      if (const auto it = open.find(reader.PartName); it != open.end() && !it->second.empty()) {
        scanned->Parts[it->second.back()].Closer = index;
        it->second.pop_back();
      }
    }
    if (SetsContent(part.Kind)) part.Content = scanned->Keep(reader.PartContent);
    if (SetsNameAndAttributes(part.Kind)) {
      const auto [named, added] =
          names.try_emplace(reader.PartName, static_cast<std::uint32_t>(scanned->Names.size()));
      if (added) scanned->Names.push_back(scanned->Keep(reader.PartName));
      part.Name = named->second;
      part.FirstAttr = static_cast<std::uint32_t>(scanned->Attrs.size());
      part.AttrCount = static_cast<std::uint32_t>(reader.Attributes.Count());
      for (int k = 0; k < reader.Attributes.Count(); ++k) {
        const TAttr& attr = *reader.Attributes.Attr(k);
        scanned->Attrs.push_back(
            {scanned->Keep(attr.NodeName), scanned->Keep(attr.NodeValue), attr.ValueKind, attr.DeclType});
      }
    }
    scanned->Parts.push_back(part);
    from = reader.PartEnd + 1;
  }
  scanned->Tail = static_cast<std::uint32_t>(from - base);
  scanned->FindChildren();
  scanned->Text = std::move(reader.Text);
  scanned->Strings.shrink_to_fit();
  scanned->Names.shrink_to_fit();
  scanned->Parts.shrink_to_fit();
  scanned->Attrs.shrink_to_fit();
  scanned->ChildEnds.shrink_to_fit();
  return scanned;
}

void TScannedText::FindChildren() {
  for (std::size_t at = 0; at < Parts.size(); ++at) {
    TPart& parent = Parts[at];
    if (parent.Kind != pkStartTag || parent.Closer == kNone) continue;
    const auto first = static_cast<std::uint32_t>(ChildEnds.size());
    std::uint32_t name = kNone;
    bool plain = true;
    std::size_t i = at + 1;
    for (; i < parent.Closer && plain; ++i) {
      const TPart& part = Parts[i];
      if (part.Kind == pkEndTag || (part.Kind == pkStartTag && part.Closer == kNone)) {
        plain = false;
      } else if (part.Kind == pkStartTag) {
        name = ChildEnds.size() == first || part.Name == name ? part.Name : kNone;
        ChildEnds.push_back(part.End);
        i = part.Closer;
      }
    }
    // A child closed after the parent's end tag leaves the walk past it.
    if (!plain || i != parent.Closer) {
      ChildEnds.resize(first);
      continue;
    }
    parent.FirstChild = first;
    parent.ChildCount = static_cast<std::uint32_t>(ChildEnds.size()) - first;
    parent.ChildName = name;
  }
}

std::size_t TScannedText::Size() const {
  return sizeof(*this) + Text.capacity() + Strings.capacity() + Names.capacity() * sizeof(TSpan) +
         Parts.capacity() * sizeof(TPart) + Attrs.capacity() * sizeof(TAttrRecord) +
         ChildEnds.capacity() * sizeof(std::uint32_t);
}

TScannedText::TSpan TScannedText::Keep(std::string_view text) {
  const TSpan span{static_cast<std::uint32_t>(Strings.size()), static_cast<std::uint32_t>(text.size())};
  Strings.append(text);
  return span;
}

std::uint32_t TScannedText::NameIndex(std::string_view name) const {
  for (std::size_t i = 0; i < Names.size(); ++i)
    if (View(Names[i]) == name) return static_cast<std::uint32_t>(i);
  return kNone;
}

int TScannedText::FindPartFrom(std::size_t offset) const {
  // A walk at the end of the text (every walk comes there once) is past the start of the last part.
  if (Parts.empty() || offset > Parts.back().Start) return -1;
  const auto it = std::lower_bound(Parts.begin(), Parts.end(), offset,
                                   [](const TPart& part, std::size_t at) { return part.Start < at; });
  return it != Parts.end() && ReadFrom(*it, offset) ? static_cast<int>(it - Parts.begin()) : -1;
}

const char* TXmlParser::ReadAttributes(const char* p) {
  if (Attributes.Count() > 0) Attributes.Clear();
  enum { kName, kEquals, kValue } state = kName;
  std::string_view name;
  for (;;) {
    const char c = *p;
    if (c == 0 || c == '>') return p;
    if (IsXmlSpace(c)) {
      ++p;
      continue;
    }
    switch (state) {
      case kName: {
        if (!Is(c, kNameStart)) return p;
        const char* q = p + 1;
        while (!Is(*q, kAttrNameStop)) ++q;
        name = std::string_view(p, q - p);
        p = q;
        state = kEquals;
        break;
      }
      case kEquals:
        if (c == '=') state = kValue;
        ++p;
        break;
      case kValue:
        if (c == '"' || c == '\'') {
          const char* q = p + 1;
          while (*q != 0 && *q != c) ++q;
          auto attr = Attributes.NewAttr();
          attr->NodeName.assign(name);
          attr->NodeValue.assign(p + 1, q - p - 1);
          Attributes.AddNode(std::move(attr));
          p = *q != 0 ? q + 1 : q;
          state = kName;
        } else {
          ++p;
        }
        break;
    }
  }
}

void TXmlParser::ReadProlog() {
  PartKind = pkProlog;
  const char* stop = ReadAttributes(PartStart + 5);
  if (OpenEntities.Empty()) {
    DeclaredVersion = AttrValue(Attributes, "version");
    DeclaredEncoding = AttrValue(Attributes, "encoding");
    DeclaredStandalone = AttrView(Attributes, "standalone") == "yes";
  }
  PartEnd = EndOfSeq(stop, "?>");
  const std::string_view encoding = AttrView(Attributes, "encoding");
  ActiveEncoding.assign(Transcoded                                    ? std::string_view("UTF-8")
                        : encoding.empty() || IgnoresDeclaredEncoding ? std::string_view(ImpliedEncoding)
                                                                      : encoding);
  PartName.clear();
  PartContent.clear();
}

void TXmlParser::ReadInstruction() {
  PartKind = pkInstruction;
  const char* target = PartStart + 2;
  const char* q = target;
  if (*q != 0) ++q;
  while (!Is(*q, kTargetStop)) ++q;
  PartName.assign(target, q - target);
  const char* close = FindSeq(target, "?>");
  const char* contentEnd = close != nullptr ? close : EndOf(q);
  if (contentEnd > q) {
    PartContent.assign(q, contentEnd - q);
  } else {
    PartContent.clear();
  }
  ReadAttributes(q);
  PartEnd = close != nullptr ? close + 1 : EndOf(q) - 1;
}

void TXmlParser::ReadComment() {
  PartKind = pkComment;
  PartEnd = EndOfSeq(PartStart + 4, "-->");
}

void TXmlParser::ReadCData() {
  PartKind = pkCData;
  const char* begin = PartStart + 9;
  const char* close = FindSeq(begin, "]]>");
  const char* end = close != nullptr ? close : EndOf(begin);
  PartContent.clear();
  AppendDecoded(PartContent, std::string_view(begin, end - begin), DecodesUtf8());
  PartEnd = close != nullptr ? close + 2 : end - 1;
}

namespace {

// The closing ">" of a document type declaration passed over without reading it: quoted literals and
// the bracketed internal subset (with comments inside it) are stepped over whole; the last character
// of the text when there is none.
const char* SkipDoctype(const char* p) {
  int depth = 0;
  for (p += 9; *p != 0; ++p) {
    if (*p == '"' || *p == '\'') {
      const char* q = std::strchr(p + 1, *p);
      if (q == nullptr) break;
      p = q;
    } else if (StartsWithAt(p, "<!--")) {
      const char* q = FindSeq(p + 4, "-->");
      if (q == nullptr) break;
      p = q + 2;
    } else if (*p == '[') {
      ++depth;
    } else if (*p == ']') {
      if (depth > 0) --depth;
    } else if (*p == '>' && depth == 0) {
      return p;
    }
  }
  return EndOf(p) - 1;
}

}  // namespace

void TXmlParser::ReadDoctypePart() {
  PartKind = pkDoctype;
  if (DoctypeEnd != nullptr) {
    // Declarations are read once per loaded text. The declaration read before is met again when the
    // walk restarts and ends where it ended then; any other (a second one) is passed over unread,
    // forward only, and leaves the entered replacement texts as they are. Either way the part name
    // and content stay as the parts before left them.
    PartEnd = PartStart == DoctypeStart ? DoctypeEnd : SkipDoctype(PartStart);
    if (PartStart == DoctypeStart) OpenEntities.Clear();
    return;
  }
  OpenEntities.Clear();
  DoctypeStart = PartStart;
  ReadDoctype(*this);
  DoctypeEnd = PartEnd;
  PartName.clear();
  PartContent.clear();
}

void TXmlParser::ReadTag() {
  PartKind = pkStartTag;
  const char* name = PartStart + 1;
  if (*name == '/') {
    PartKind = pkEndTag;
    ++name;
  }
  const char* q = name;
  if (*q != 0) ++q;
  while (!Is(*q, kTagNameStop)) ++q;
  PartName.assign(name, q - name);
  const char* stop = ReadAttributes(q);
  if (*stop == '/') PartKind = pkEmptyTag;
  const char* close = *stop == '>' ? stop : std::strchr(stop, '>');
  PartEnd = close != nullptr ? close : EndOf(stop) - 1;
  if (PartKind == pkEndTag) {
    if (Attributes.Count() > 0) Attributes.Clear();
    return;
  }
  if (ElementDecls->Count() > 0) ApplyAttrDefaults(*this, PartName);
  for (int i = 0; i < Attributes.Count(); ++i) ProcessAttrValue(*Attributes.Attr(i));
}

void TXmlParser::ProcessAttrValue(TAttr& attr) {
  std::string& v = attr.NodeValue;
  if (v.find('&') != std::string::npos) {
    std::vector<std::string> open;
    ExpandEntityRefs(v, open, 0);
    ReplaceCharRefs(v, DecodesUtf8());
  }
  if (attr.DeclType == dtUnknown || attr.DeclType == dtCData) {
    for (char& c : v)
      if (IsXmlSpace(c)) c = ' ';
  } else {
    TrimAndPackInPlace(v);
  }
  if (DecodesUtf8() && !IsAscii(v.data(), v.data() + v.size())) v = DecodeText(v);
}

void TXmlParser::ExpandEntityRefs(std::string& value, std::vector<std::string>& open, int depth) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t amp = value.find('&', from);
    if (amp == std::string::npos) return;
    const char* end = ReferenceEnd(value.c_str() + amp);
    if (end == nullptr) {
      from = amp + 1;
      continue;
    }
    const std::size_t semi = static_cast<std::size_t>(end - value.c_str());
    const std::string_view name(value.data() + amp + 1, semi - amp - 1);
    std::string replacement;
    bool resolved = false;
    char predefined;
    if (IsPredefined(name, predefined)) {
      replacement.assign(1, predefined);
      resolved = true;
    } else if (const auto* entity = static_cast<const TEntityDef*>(EntityDecls.FindNode(name));
               entity != nullptr && depth < kMaxEntityDepth &&
               std::find(open.begin(), open.end(), name) == open.end()) {
      if (!entity->NodeValue.empty()) {
        replacement = entity->NodeValue;
      } else {
        const auto fetched = FetchEntity(entity->SystemLiteral, entity->PublicLiteral, entity->NotationRef);
        replacement.assign(fetched->Buffer(), fetched->BufferEnd());
      }
      if (ReserveExpansion(replacement.size() + 1)) {
        open.emplace_back(name);
        ExpandEntityRefs(replacement, open, depth + 1);
        open.pop_back();
        resolved = true;
      }
    }
    if (resolved) {
      value.replace(amp, semi - amp + 1, replacement);
      from = amp + replacement.size();
    } else {
      from = semi + 1;
    }
  }
}

void TXmlParser::ResolveTextReference(const char*& p, const char* semicolon) {
  const std::string_view name(p + 1, semicolon - p - 1);
  p = semicolon + 1;
  char byte;
  if (!name.empty() && name[0] == '#') {
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    PartContent += NumberChar(name.substr(hex ? 2 : 1), hex);
    return;
  }
  if (IsPredefined(name, byte)) {
    PartContent += byte;
    return;
  }
  // An entity being read already, one nested past kMaxEntityDepth or one past the kMaxExpansion bound
  // stays unresolved: its name is kept, as for an undeclared one.
  const auto* entity = static_cast<const TEntityDef*>(EntityDecls.FindNode(name));
  if (entity != nullptr && OpenEntities.Count() < kMaxEntityDepth && !OpenEntities.IsOpen(name, false)) {
    if (!entity->NodeValue.empty()) {
      if (ReserveExpansion(entity->NodeValue.size() + 1)) {
        p = RetainText(entity->NodeValue);
        OpenEntities.PushEntity(nullptr, semicolon + 1, name);
        return;
      }
    } else {
      auto fetched = FetchEntity(entity->SystemLiteral, entity->PublicLiteral, entity->NotationRef);
      if (ReserveExpansion(static_cast<std::size_t>(fetched->BufferEnd() - fetched->Buffer()) + 1)) {
        p = fetched->Buffer();
        OpenEntities.PushEntity(std::move(fetched), semicolon + 1, name);
        return;
      }
    }
  }
  PartContent.append(name);
}

void TXmlParser::ReadText() {
  PartKind = pkText;
  bool utf8 = DecodesUtf8();
  const char* p = PartStart;
  p += std::strcspn(p, "<&");
  // The common text, one run without references and nothing to decode, is packed as it is copied.
  if (*p == '<' || (*p == 0 && OpenEntities.Empty())) {
    if (PackWhitespace && (!utf8 || IsAscii(PartStart, p))) {
      AssignTrimmedPacked(PartContent, std::string_view(PartStart, p - PartStart));
      PartEnd = p - 1;
      return;
    }
  }
  PartContent.clear();
  const char* run = PartStart;
  for (;;) {
    p += std::strcspn(p, "<&");
    if (*p == '<') break;
    if (*p == 0) {
      if (OpenEntities.Empty()) break;
      AppendDecoded(PartContent, std::string_view(run, p - run), utf8);
      p = OpenEntities.PopEntity();
      utf8 = DecodesUtf8();
      run = p;
      continue;
    }
    const char* semicolon = ReferenceEnd(p);
    if (semicolon == nullptr) {  // a plain "&", read with the run
      ++p;
      continue;
    }
    AppendDecoded(PartContent, std::string_view(run, p - run), utf8);
    ResolveTextReference(p, semicolon);
    run = p;
  }
  AppendDecoded(PartContent, std::string_view(run, p - run), utf8);
  PartEnd = p - 1;
  if (PackWhitespace) TrimAndPackInPlace(PartContent);
}

bool TXmlParser::DecodesUtf8() const {
  const std::string& e = ActiveEncoding;
  return e.size() == 5 && (e[0] | 0x20) == 'u' && (e[1] | 0x20) == 't' && (e[2] | 0x20) == 'f' &&
         e[3] == '-' && e[4] == '8';
}

void TXmlParser::AppendDecoded(std::string& out, std::string_view text, bool utf8) {
  if (!utf8) {
    out.append(text);
    return;
  }
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII is copied in spans, eight bytes tested at a time.
    std::size_t ascii = i;
    while (ascii + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, s + ascii, 8);
      if ((word & 0x8080808080808080ULL) != 0) break;
      ascii += 8;
    }
    while (ascii < n && s[ascii] < 0x80) ++ascii;
    out.append(text.data() + i, ascii - i);
    i = ascii;
    if (i == n) break;
    const unsigned b = s[i];
    char32_t code;
    if ((b & 0xE0) == 0xC0 && i + 1 < n) {
      code = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F);
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < n) {
      code = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      i += 3;
    } else {
      // Not decodable here: one "?" for the byte and the continuation bytes its lead bits announce.
      out += '?';
      std::size_t length = 0;
      for (unsigned bit = 0x80; (b & bit) != 0; bit >>= 1) ++length;
      i += length >= 2 && length <= 6 ? std::min(length, n - i) : 1;
      continue;
    }
    const int byte = UnicodeToCp1251(code);
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
}

std::string TXmlParser::DecodeText(std::string_view text) const {
  std::string out;
  out.reserve(text.size());
  AppendDecoded(out, text, DecodesUtf8());
  return out;
}

void TXmlParser::DeclarationRead(const char*) {}

std::unique_ptr<TXmlParser> TXmlParser::FetchEntity(const std::string& systemLiteral, const std::string&,
                                                    const std::string&) {
  namespace fs = std::filesystem;
  auto fetched = std::make_unique<TXmlParser>();
  // Only files inside the folder of the declaring document (or below it) are read: a document from
  // elsewhere must not pull other files of the machine into its text.
  if (systemLiteral.empty() || DocumentName.empty() || DocumentName[0] == '<') return fetched;
  std::string relative = systemLiteral;
  std::replace(relative.begin(), relative.end(), '\\', '/');
  if (relative[0] == '/' || (relative.size() > 1 && relative[1] == ':')) return fetched;
  for (std::size_t at = 0; at <= relative.size();) {
    std::size_t next = relative.find('/', at);
    if (next == std::string::npos) next = relative.size();
    if (relative.compare(at, next - at, "..") == 0) return fetched;
    at = next + 1;
  }
  const std::size_t cut = DocumentName.find_last_of("\\/:");
  const std::string folder = cut == std::string::npos ? std::string() : DocumentName.substr(0, cut + 1);
  const std::string path = folder + relative;
  std::error_code error;
  const fs::path base = fs::weakly_canonical(fs::path(ToOsPath(folder.empty() ? "." : folder)), error);
  if (error) return fetched;
  const fs::path target = fs::weakly_canonical(fs::path(ToOsPath(path)), error);
  if (error || !IsBelow(target, base)) return fetched;
  fetched->OpenFile(path);
  return fetched;
}
