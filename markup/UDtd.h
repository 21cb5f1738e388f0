// Document type declarations: the reader that fills the scanner's declaration lists, the declaration
// records, and the attribute defaults applied to tags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "markup/UXmlParser.h"

enum TContentKind : std::uint8_t { ckEmpty, ckAny, ckChildren, ckMixed };
extern const char* const ContentKindNames[4];

enum TDefaultKind : std::uint8_t { dkDefault, dkRequired, dkImplied, dkFixed };
extern const char* const DefaultKindNames[4];

// NodeName = attribute name, NodeValue = default value.
class TAttrDef : public TNvpNode {
 public:
  std::string TypeText;
  std::string NotationNames;
  TDeclType DeclType = dtUnknown;
  TDefaultKind DefaultKind = dkDefault;
};

// An element declaration; its entries are the element's TAttrDefs.
class TElemDef : public TNvpList {
 public:
  TAttrDef* Def(int index) const { return static_cast<TAttrDef*>(Nodes[index].get()); }
  std::string ElementName;
  TContentKind ContentKind = ckAny;
  std::string ContentModel;
};

// Element declarations ordered and searched by ElementName with the TNvpList rules.
class TElemList {
 public:
  void AddNode(std::unique_ptr<TElemDef> node);
  TElemDef* FindNode(std::string_view name) const;
  // Removes every declaration of that element (with its attribute definitions).
  void RemoveNodes(std::string_view name);
  int Count() const { return static_cast<int>(Nodes.size()); }
  TElemDef* Node(int index) const { return Nodes[index].get(); }
  void Clear() { Nodes.clear(); }

 private:
  std::vector<std::unique_ptr<TElemDef>> Nodes;
};

// NodeName = entity name, NodeValue = replacement text of an internal entity (external when empty).
class TEntityDef : public TNvpNode {
 public:
  std::string SystemLiteral;
  std::string PublicLiteral;
  std::string NotationRef;
};

// NodeName = notation name, NodeValue = system literal.
class TNotationDef : public TNvpNode {
 public:
  std::string PublicLiteral;
};

struct TExternalID {
  std::string PublicLiteral;
  std::string SystemLiteral;
  const char* StopAt = nullptr;  // the last closing quote read (the start when nothing was read)
};

// Reads the declaration at the scanner's PartStart ("<!DOCTYPE"): fills the declaration lists and
// DoctypeName and sets PartEnd on its closing ">".
void ReadDoctype(TXmlParser& scanner);
// Reads markup declarations from `from`; returns the character where reading stopped ("]", ">" or a
// terminating zero).
const char* ReadDeclarations(TXmlParser& scanner, const char* from);
// Adds declared defaults and #FIXED values to the scanner's Attributes for tag `tagName` and sets the
// attributes' ValueKind and DeclType.
void ApplyAttrDefaults(TXmlParser& scanner, std::string_view tagName);
// Replaces character references (&#n; &#xh;) in a text by their character, as in attribute values:
// a Windows-1251 byte, or its UTF-8 form when `utf8` (a text that is decoded from UTF-8 afterwards).
void ReplaceCharRefs(std::string& text, bool utf8);
