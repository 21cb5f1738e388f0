/*
 * Turns a document type declaration into the scanner's lists of elements, attributes, entities and
 * notations, and later applies the attribute defaults to tags. Reading moves a pointer through
 * zero-terminated text: each declaration reader starts after its keyword and returns the last
 * character it used, from which the caller steps on by one. A parameter-entity reference between
 * tokens leads the pointer into the entity's value and pushes the place to resume; the zero ending
 * that value pops it again. Within a content model or a default value, references are expanded in
 * a string copy instead.
 */
#include "markup/UDtd.h"

#include <algorithm>
#include <cstring>

#include "engine/UText.h"
#include "markup/UStrings.h"

const char* const ContentKindNames[4] = {"Empty", "Any", "Childs only", "Mixed"};
const char* const DefaultKindNames[4] = {"Default", "Required", "Implied", "Fixed"};

namespace {

const char* EndOf(const char* p) {
  return p + std::strlen(p);
}

// The end of a token starting at p: its first character, then up to a character of `stops`, the
// terminating zero or ">".
const char* TokenEnd(const char* p, const char* stops) {
  // The first character is taken unseen, so a token is never empty and the state loops move on
  // even when it is a stop character. For the same reason p must not be at the terminating zero.
  const char* q = p + 1;
  while (*q != 0 && *q != '>' && std::strchr(stops, *q) == nullptr) ++q;
  return q;
}

constexpr const char* kSpaceStops = " \t\r\n";

// The closing quote of a quoted literal opening at p, or the terminating zero when there is none.
const char* LiteralEnd(const char* p) {
  // Looks for the same kind of quote that opened the literal, so an apostrophe inside double
  // quotes does not end it.
  const char* q = std::strchr(p + 1, *p);
  return q != nullptr ? q : EndOf(p);
}

// Lets models be compared as plain text: "( #PCDATA | b )*" becomes "(#PCDATA|b)*", which the
// prefix tests in ReadElementDecl can recognise.
std::string WithoutSpaces(const char* begin, const char* end) {
  std::string out;
  for (const char* p = begin; p < end; ++p)
    if (!IsXmlSpace(*p)) out += *p;
  return out;
}

// The first of `chars` at or after p, or the terminating zero.
const char* FindAny(const char* p, const char* chars) {
  while (*p != 0 && std::strchr(chars, *p) == nullptr) ++p;
  return p;
}

// The position after a closing character, never past the terminating zero.
const char* After(const char* p) {
  return *p != 0 ? p + 1 : p;
}

TExternalID ReadExternalID(const char* p) {
  TExternalID id;
  // StopAt is the last character used. Without a literal it stays on the keyword's first letter,
  // so a caller that steps on by one still advances.
  id.StopAt = p;
  const bool system = StartsWithAt(p, "SYSTEM");
  if (!system && !StartsWithAt(p, "PUBLIC")) return id;
  // Both keywords have six letters, so one offset serves. Stopping at ">" and "[" as well keeps a
  // keyword without a literal from taking a quote that belongs to the text after it.
  const char* q = FindAny(p + 6, "\"'>[");
  if (*q != '"' && *q != '\'') return id;
  const char* close = LiteralEnd(q);
  std::string& first = system ? id.SystemLiteral : id.PublicLiteral;
  first.assign(q + 1, close);
  // With no closing quote this is the character before the terminating zero, so the caller's step
  // lands on the zero and not beyond it.
  id.StopAt = *close != 0 ? close : close - 1;
  if (system || *close == 0) return id;
  // After PUBLIC a second literal is the system one; when it is missing, the public literal alone
  // is returned.
  q = FindAny(close + 1, "\"'>[");
  if (*q != '"' && *q != '\'') return id;
  close = LiteralEnd(q);
  id.SystemLiteral.assign(q + 1, close);
  id.StopAt = *close != 0 ? close : close - 1;
  return id;
}

// Expands parameter-entity references in a declared text; an entity is not entered again while it
// is being expanded, nor past the nesting and size bounds of the scanner.
void ExpandParamRefs(TXmlParser& scanner, std::string& text, std::vector<std::string>& open, int depth) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t pct = text.find('%', from);
    if (pct == std::string::npos || pct + 2 > text.size()) return;
    // Searching from two past the "%" means a name has at least one character: "%;" is not a
    // reference.
    const std::size_t semi = text.find(';', pct + 2);
    if (semi == std::string::npos) return;
    // A view into text, so text must not change until the name has been looked up and copied into
    // `open`.
    const std::string_view name(text.data() + pct + 1, semi - pct - 1);
    const TNvpNode* entity = scanner.ParamEntityDecls.FindNode(name);
    if (entity != nullptr && depth < TXmlParser::kMaxEntityDepth &&
        std::find(open.begin(), open.end(), name) == open.end() &&
        scanner.ReserveExpansion(entity->NodeValue.size() + 1)) {
      // A copy, so that nested references are expanded in it and the entity's declaration keeps
      // its own text.
      std::string replacement = entity->NodeValue;
      open.emplace_back(name);
      ExpandParamRefs(scanner, replacement, open, depth + 1);
      open.pop_back();
      text.replace(pct, semi - pct + 1, replacement);
      // Goes on behind the replacement, which the recursion has already expanded. If a is declared
      // as "%a;", the inner reference is refused while a is open and stays as text; reading it
      // again here, with a closed, would expand it over and over.
      from = pct + replacement.size();
    } else {
      // An unknown or refused reference stays in the text as written.
      from = semi + 1;
    }
  }
}

std::string Declared(TXmlParser& scanner, std::string text, bool charRefs) {
  std::vector<std::string> open;
  ExpandParamRefs(scanner, text, open, 0);
  // Character references come last, so that a percent sign given by its number is plain text in
  // the result and does not begin a parameter reference.
  if (charRefs) ReplaceCharRefs(text, scanner.DecodesUtf8());
  return text;
}

// A parameter-entity reference at "%": where reading goes on (the entity's value when one is entered).
const char* ParamRef(TXmlParser& scanner, const char* p) {
  const char* semi = ReferenceEnd(p);
  // A "%" that begins no complete reference is passed over as a single character.
  if (semi == nullptr) return p + 1;
  const std::string_view name(p + 1, semi - p - 1);
  const TNvpNode* entity = scanner.ParamEntityDecls.FindNode(name);
  if (entity == nullptr || entity->NodeValue.empty()) return semi + 1;
  // A reference too deep, already open or over the expansion bound is passed over as if its value
  // were empty, which ends recursion between entities.
  if (scanner.OpenEntities.Count() >= TXmlParser::kMaxEntityDepth ||
      scanner.OpenEntities.IsOpen(name, true) || !scanner.ReserveExpansion(entity->NodeValue.size() + 1))
    return semi + 1;
  // The scanner retains the text because reading goes on in it after this call, when a declaration
  // met there may already have replaced the entity.
  const char* value = scanner.RetainText(entity->NodeValue);
  scanner.OpenEntities.PushEntity(nullptr, semi + 1, name, true);
  return value;
}

const char* ReadElementDecl(TXmlParser& scanner, const char* p) {
  while (*p != 0 && !IsNameStartChar(*p)) ++p;
  // One before the zero, as the caller steps on by one and has to find the zero itself.
  if (*p == 0) return p - 1;
  const char* nameEnd = TokenEnd(p, kSpaceStops);
  const char* close = std::strchr(nameEnd, '>');
  const char* modelEnd = close != nullptr ? close : EndOf(nameEnd);
  auto def = std::make_unique<TElemDef>();
  def->ElementName.assign(p, nameEnd);
  def->ContentModel = Declared(scanner, WithoutSpaces(nameEnd, modelEnd), false);
  const std::string& model = def->ContentModel;
  // Tested after expansion, so a parameter entity may supply the whole model. "(#PCDATA" has to be
  // tried before "(", which also matches it; a model of no known form, an empty one included,
  // counts as ANY.
  if (model == "EMPTY") {
    def->ContentKind = ckEmpty;
  } else if (model == "ANY") {
    def->ContentKind = ckAny;
  } else if (model.starts_with("(#PCDATA")) {
    def->ContentKind = ckMixed;
  } else if (model.starts_with("(")) {
    def->ContentKind = ckChildren;
  } else {
    def->ContentKind = ckAny;
  }
  scanner.ElementDecls->RemoveNodes(def->ElementName);
  scanner.ElementDecls->AddNode(std::move(def));
  return close != nullptr ? close : modelEnd - 1;
}

const char* ReadAttlistDecl(TXmlParser& scanner, const char* p) {
  // Each token moves the state on, and a finished default goes back to kAttribute for the next
  // definition. In "img src CDATA #REQUIRED alt CDATA 'x'", img picks the element, src and CDATA
  // begin a definition, #REQUIRED ends it, and alt begins the second, which 'x' ends.
  enum { kElement, kAttribute, kType, kNotationList, kDefault } state = kElement;
  constexpr const char* kStops = " \t\r\n\"'#";
  TElemDef* element = nullptr;
  TAttrDef* def = nullptr;
  for (;;) {
    const char c = *p;
    if (c == 0) {
      // A zero with an entity open is only the end of that entity's value; reading resumes behind
      // its reference.
      if (scanner.OpenEntities.Empty()) return p - 1;
      p = scanner.OpenEntities.PopEntity();
      continue;
    }
    if (c == '>') return p;
    if (IsXmlSpace(c)) {
      ++p;
      continue;
    }
    if (c == '%') {
      // Handled before the states, so a reference may supply a name, a type or a default. A "%"
      // inside a quoted default does not get here: the literal is taken in one step and expanded
      // by Declared.
      p = ParamRef(scanner, p);
      continue;
    }
    switch (state) {
      case kElement: {
        const char* end = TokenEnd(p, kStops);
        const std::string name(p, end);
        element = scanner.ElementDecls->FindNode(name);
        // Attributes of an element not declared so far need an owner, so an entry that allows any
        // content is added for them.
        if (element == nullptr) {
          auto added = std::make_unique<TElemDef>();
          added->ElementName = name;
          added->ContentModel = "ANY";
          added->ContentKind = ckAny;
          // Taken before the list becomes the owner. The list holds its nodes by unique_ptr, so
          // the pointer stays good when the list grows.
          element = added.get();
          scanner.ElementDecls->AddNode(std::move(added));
        }
        p = end;
        state = kAttribute;
        break;
      }
      case kAttribute: {
        const char* end = TokenEnd(p, kStops);
        auto added = std::make_unique<TAttrDef>();
        added->NodeName.assign(p, end);
        element->RemoveNodes(added->NodeName);
        def = added.get();
        element->AddNode(std::move(added));
        p = end;
        state = kType;
        break;
      }
      case kType:
        if (c == '(') {
          // The text between the parentheses is kept without them: "(yes | no)" is stored as
          // "yes|no".
          const char* close = FindAny(p + 1, ")");
          def->TypeText = Declared(scanner, WithoutSpaces(p + 1, close), true);
          def->DeclType = dtEnumeration;
          p = After(close);
          state = kDefault;
        } else if (StartsWithAt(p, "NOTATION")) {
          def->DeclType = dtNotation;
          p += 8;
          state = kNotationList;
        } else {
          const char* end = TokenEnd(p, kStops);
          def->TypeText.assign(p, end);
          static constexpr std::pair<const char*, TDeclType> kTypes[] = {
              {"CDATA", dtCData},     {"ID", dtId},
              {"IDREF", dtIdRef},     {"IDREFS", dtIdRefs},
              {"ENTITY", dtEntity},   {"ENTITIES", dtEntities},
              {"NMTOKEN", dtNmToken}, {"NMTOKENS", dtNmTokens}};
          // Whole words are compared, so IDREF is not taken for ID. An unknown type leaves
          // DeclType as it was initialised.
          for (const auto& [keyword, type] : kTypes)
            if (def->TypeText == keyword) def->DeclType = type;
          p = end;
          state = kDefault;
        }
        break;
      case kNotationList: {
        const char* close = FindAny(p + 1, ")");
        def->NotationNames = WithoutSpaces(p + 1, close);
        def->NotationNames = Declared(scanner, def->NotationNames, false);
        // The first pass removed the spaces written in the list; this one removes those an
        // expanded reference brought in.
        def->NotationNames =
            WithoutSpaces(def->NotationNames.data(), def->NotationNames.data() + def->NotationNames.size());
        p = After(close);
        state = kDefault;
        break;
      }
      case kDefault:
        if (c == '#') {
          const char* end = TokenEnd(p, " \t\r\n\"'");
          const std::string keyword = Declared(scanner, std::string(p, end), false);
          if (keyword == "#REQUIRED") {
            def->DefaultKind = dkRequired;
            state = kAttribute;
          } else if (keyword == "#IMPLIED") {
            def->DefaultKind = dkImplied;
            state = kAttribute;
          } else if (keyword == "#FIXED") {
            // The state stays at kDefault because the fixed value follows as a literal, while
            // #REQUIRED and #IMPLIED end the definition.
            def->DefaultKind = dkFixed;
          }
          p = end;
        } else if (c == '"' || c == '\'') {
          const char* close = LiteralEnd(p);
          def->NodeValue = Declared(scanner, std::string(p + 1, close), true);
          p = After(close);
          state = kAttribute;
        } else {
          ++p;
        }
        break;
    }
  }
}

const char* ReadEntityDecl(TXmlParser& scanner, const char* p) {
  enum { kName, kValue, kNotationKeyword, kNotation, kDone } state = kName;
  auto def = std::make_unique<TEntityDef>();
  bool parameter = false;
  bool named = false;
  for (;;) {
    const char c = *p;
    // The text ended before ">", so the definition is discarded; it is added to a list only after
    // the loop.
    if (c == 0) return p - 1;
    if (c == '>') break;
    if (c == '%') {
      // A "%" inside a quoted value does not count as this mark, since each literal is passed over
      // in one step.
      parameter = true;
      ++p;
      continue;
    }
    switch (state) {
      case kName:
        if (IsNameStartChar(c)) {
          const char* end = TokenEnd(p, " \t\r\n\"'");
          def->NodeName.assign(p, end);
          named = true;
          p = end;
          state = kValue;
          continue;
        }
        break;
      case kValue:
        if (c == '"' || c == '\'') {
          const char* close = LiteralEnd(p);
          def->NodeValue.assign(p + 1, close);
          p = After(close);
          state = kDone;
          continue;
        }
        if (StartsWithAt(p, "SYSTEM") || StartsWithAt(p, "PUBLIC")) {
          TExternalID id = ReadExternalID(p);
          def->SystemLiteral = std::move(id.SystemLiteral);
          def->PublicLiteral = std::move(id.PublicLiteral);
          // StopAt is the last character used, so this branch goes on to the ++p below. The
          // branches that continue have already placed p behind their token.
          p = id.StopAt;
          state = kNotationKeyword;
        }
        break;
      case kNotationKeyword:
        if (StartsWithAt(p, "NDATA")) {
          p += 5;
          state = kNotation;
          continue;
        }
        break;
      case kNotation:
        if (IsNameStartChar(c)) {
          const char* end = TokenEnd(p, kSpaceStops);
          def->NotationRef.assign(p, end);
          p = end;
          state = kDone;
          continue;
        }
        break;
      case kDone:
        break;
    }
    ++p;
  }
  if (named) {
    TNvpList& list = parameter ? scanner.ParamEntityDecls : scanner.EntityDecls;
    // In a parameter entity, nested parameter references stay as written and are expanded where
    // the entity is used. Its character references are replaced now, so a percent sign given by
    // number can begin a reference at that later reading. A general entity has both kinds expanded
    // here.
    if (parameter) {
      ReplaceCharRefs(def->NodeValue, scanner.DecodesUtf8());
    } else {
      def->NodeValue = Declared(scanner, std::move(def->NodeValue), true);
    }
    list.RemoveNodes(def->NodeName);
    list.AddNode(std::move(def));
  }
  return p;
}

const char* ReadNotationDecl(TXmlParser& scanner, const char* p) {
  while (IsXmlSpace(*p)) ++p;
  auto def = std::make_unique<TNotationDef>();
  if (*p != 0 && *p != '>') {
    const char* end = TokenEnd(p, kSpaceStops);
    def->NodeName.assign(p, end);
    p = end;
  }
  while (IsXmlSpace(*p)) ++p;
  TExternalID id = ReadExternalID(p);
  def->NodeValue = std::move(id.SystemLiteral);
  def->PublicLiteral = std::move(id.PublicLiteral);
  // Searched from StopAt, so a ">" inside a quoted identifier does not end the declaration.
  const char* close = std::strchr(id.StopAt, '>');
  scanner.NotationDecls.AddNode(std::move(def));
  return close != nullptr ? close : EndOf(id.StopAt) - 1;
}

}  // namespace

void TElemList::AddNode(std::unique_ptr<TElemDef> node) {
  // Keeps the nodes sorted by name, which the bisection in FindNode depends on.
  const auto at = std::lower_bound(
      Nodes.begin(), Nodes.end(), node->ElementName,
      [](const std::unique_ptr<TElemDef>& n, const std::string& name) { return n->ElementName < name; });
  Nodes.insert(at, std::move(node));
}

TElemDef* TElemList::FindNode(std::string_view name) const {
  const int i =
      BisectByName(Nodes, name, [](const TElemDef& d) -> const std::string& { return d.ElementName; });
  return i < 0 ? nullptr : Nodes[i].get();
}

void TElemList::RemoveNodes(std::string_view name) {
  std::erase_if(Nodes, [&](const std::unique_ptr<TElemDef>& d) { return d->ElementName == name; });
}

void ReplaceCharRefs(std::string& text, bool utf8) {
  for (std::size_t from = 0;;) {
    const std::size_t amp = text.find("&#", from);
    if (amp == std::string::npos) return;
    // Set before the checks, so that a "&#" without an end is passed over and the search still
    // advances.
    from = amp + 1;
    const char* semi = ReferenceEnd(text.c_str() + amp);
    if (semi == nullptr) continue;
    const bool hex = text[amp + 2] == 'x' || text[amp + 2] == 'X';
    // For "&#x41;" at position 0 the digits start at 3 and the ";" is at 5, so "41" is read as
    // hexadecimal.
    const std::size_t digits = amp + (hex ? 3 : 2);
    const std::size_t end = static_cast<std::size_t>(semi - text.c_str());
    const char c = NumberChar(std::string_view(text).substr(digits, end - digits), hex);
    // A text still to be decoded from UTF-8 gets the character in UTF-8, so that decoding gives it back.
    const std::string replacement = utf8 ? Cp1251ToUtf8(std::string_view(&c, 1)) : std::string(1, c);
    text.replace(amp, end - amp + 1, replacement);
    // Goes on behind the replacement, so a character just produced does not join the text after
    // it: "&#38;#60;" becomes "&#60;" and stays so.
    from = amp + replacement.size();
  }
}

const char* ReadDeclarations(TXmlParser& scanner, const char* from) {
  const char* p = from;
  for (;;) {
    const char c = *p;
    if (c == 0) {
      if (scanner.OpenEntities.Empty()) return p;
      p = scanner.OpenEntities.PopEntity();
      continue;
    }
    if (c == '%') {
      p = ParamRef(scanner, p);
      continue;
    }
    // The closing character is left unread; ReadDoctype sees it next and changes its state or ends
    // on it.
    if (c == '>' || c == ']') return p;
    if (c == '<') {
      const char* start = p;
      if (StartsWithAt(p, "<!ELEMENT")) {
        p = ReadElementDecl(scanner, p + 9);
      } else if (StartsWithAt(p, "<!ATTLIST")) {
        p = ReadAttlistDecl(scanner, p + 9);
      } else if (StartsWithAt(p, "<!ENTITY")) {
        p = ReadEntityDecl(scanner, p + 8);
      } else if (StartsWithAt(p, "<!NOTATION")) {
        p = ReadNotationDecl(scanner, p + 10);
      } else if (StartsWithAt(p, "<?")) {
        const char* close = std::strstr(p + 2, "?>");
        p = close != nullptr ? close + 1 : EndOf(p) - 1;
      } else if (StartsWithAt(p, "<!--")) {
        const char* close = std::strstr(p + 4, "-->");
        p = close != nullptr ? close + 2 : EndOf(p) - 1;
      }
      scanner.DeclarationRead(start);
    }
    // The readers stop on their last character, normally the ">", and this steps past it. A ">"
    // left for the loop to read would be taken for the end of all the declarations.
    p = After(p);
  }
}

void ReadDoctype(TXmlParser& scanner) {
  enum { kName, kAfterName, kSubset, kAfterSubset } state = kName;
  const char* p = scanner.PartStart + 9;
  for (;;) {
    const char c = *p;
    if (c == 0) {
      if (scanner.OpenEntities.Empty()) break;
      p = scanner.OpenEntities.PopEntity();
      continue;
    }
    if (c == '%') {
      p = ParamRef(scanner, p);
      continue;
    }
    if (c == '>') break;
    if (c == '[') {
      state = kSubset;
      // Returns on the closing "]", at the end of the text or on a stray ">", and the loop then
      // handles that character itself.
      p = ReadDeclarations(scanner, p + 1);
      continue;
    }
    if (c == ']') {
      state = kAfterSubset;
    } else if (!IsXmlSpace(c)) {
      if (state == kName && IsNameStartChar(c)) {
        const char* end = TokenEnd(p, " \t\r\n[");
        scanner.DoctypeName.assign(p, end);
        state = kAfterName;
        p = end;
        continue;
      }
      if (state == kAfterName && (StartsWithAt(p, "SYSTEM") || StartsWithAt(p, "PUBLIC"))) {
        const TExternalID id = ReadExternalID(p);
        // The external subset is read as soon as it is named, before the internal one that follows
        // in the text. As an entity or element declaration replaces an earlier one of the same
        // name, the internal one wins.
        auto subset = scanner.FetchEntity(id.SystemLiteral, id.PublicLiteral, std::string());
        // Starting at the first "<!" passes over anything before it, such as an XML declaration; a
        // subset without one declares nothing.
        if (const char* first = std::strstr(subset->Buffer(), "<!"); first != nullptr) {
          // Entities entered inside the external subset end with it: their resume positions lie in
          // its text, which reading does not return to.
          const int depth = scanner.OpenEntities.Count();
          ReadDeclarations(scanner, first);
          scanner.OpenEntities.Truncate(depth);
        }
        scanner.RetainScanner(std::move(subset));
        p = id.StopAt;
      } else if (state == kSubset || state == kAfterSubset) {
        scanner.DeclarationRead(p);
      }
    }
    ++p;
  }
  // At the end of the text this is the last character, so PartEnd does not point at the
  // terminating zero.
  scanner.PartEnd = *p != 0 ? p : p - 1;
  if (!scanner.OpenEntities.Empty()) scanner.DeclarationRead(p);
  scanner.OpenEntities.Clear();
}

void ApplyAttrDefaults(TXmlParser& scanner, std::string_view tagName) {
  const TElemDef* element = scanner.ElementDecls->FindNode(tagName);
  if (element == nullptr) return;
  TAttrList& attributes = scanner.Attributes;
  for (int d = 0; d < element->Count(); ++d) {
    const TAttrDef* def = element->Def(d);
    int i = attributes.IndexOf(def->NodeName);
    // Only a non-empty declared value adds a missing attribute, so one declared #REQUIRED or
    // #IMPLIED without a value stays absent.
    if (i < 0 && !def->NodeValue.empty()) {
      auto added = attributes.NewAttr();
      added->NodeName = def->NodeName;
      added->NodeValue = def->NodeValue;
      added->ValueKind = vkDefault;
      attributes.AddNode(std::move(added));
      // AddNode chooses the place, so the index has to be looked up again.
      i = attributes.IndexOf(def->NodeName);
    }
    if (i < 0) continue;
    // Every attribute of that name in the tag takes the declaration, should the tag repeat it.
    while (i > 0 && attributes.Node(i - 1)->NodeName == def->NodeName) --i;
    for (; i < attributes.Count() && attributes.Node(i)->NodeName == def->NodeName; ++i) {
      TAttr* attr = attributes.Attr(i);
      if (def->DefaultKind == dkImplied) attr->ValueKind = vkImplied;
      // The declared value replaces what the tag says: with a fixed "1", a tag giving "2" reads as
      // "1". An attribute added above as a default ends up marked as fixed as well.
      if (def->DefaultKind == dkFixed) {
        attr->ValueKind = vkFixed;
        attr->NodeValue = def->NodeValue;
      }
      attr->DeclType = def->DeclType;
    }
  }
}
