/*
 * Keeps a sorted table from tag names to the elements that evaluate them, with one fallback for
 * names not in it. AddElement stores an element and lets it call back into RegisterElement or
 * SetDefaultElement, and ElementFor answers from what those calls recorded. Each change of a
 * binding takes a new stamp, by which the template processor notices that its cached elements must
 * be looked up again.
 */
#include "templates/UElementFactory.h"

#include <algorithm>

#include "engine/UEngine.h"
#include "engine/UText.h"
#include "templates/UElements.h"

std::unique_ptr<TElementFactory> ElementFactory;

TTemplateElement::~TTemplateElement() = default;

TElementFactory::TElementFactory() {
  NewVersion();
}

TElementFactory::~TElementFactory() = default;

namespace {

struct TEntryLess {
  // The same CompareText1251 orders the table and decides equality, so search and insertion agree
  // on where a name belongs.
  bool operator()(const std::pair<std::string, TTemplateElement*>& entry, std::string_view name) const {
    return CompareText1251(entry.first, name) < 0;
  }
};

}  // namespace

void TElementFactory::NewVersion() {
  VersionValue = NewStamp();
}

TTemplateElement& TElementFactory::AddElement(std::unique_ptr<TTemplateElement> element) {
  TTemplateElement& added = *element;
  // The element is owned before any name points to it. The reference taken above stays valid, as
  // moving the unique_ptr does not move the object.
  Owned.push_back(std::move(element));
  added.RegisterNames(*this);
  return added;
}

void TElementFactory::RegisterElement(std::string_view name, TTemplateElement* element) {
  NewVersion();
  // Stops at the entry with this name or at the place that keeps the order: with bot and get held,
  // date stops at get and goes in before it.
  auto at = std::lower_bound(Elements.begin(), Elements.end(), name, TEntryLess());
  if (at != Elements.end() && CompareText1251(at->first, name) == 0) {
    at->second = element;
  } else {
    Elements.emplace(at, std::string(name), element);
  }
}

void TElementFactory::SetDefaultElement(TTemplateElement* element) {
  DefaultElement = element;
  NewVersion();
}

TTemplateElement* TElementFactory::ElementFor(std::string_view name) const {
  auto at = std::lower_bound(Elements.begin(), Elements.end(), name, TEntryLess());
  if (at != Elements.end() && CompareText1251(at->first, name) == 0) return at->second;
  return DefaultElement;
}

std::unique_ptr<TElementFactory> CreateElementFactory() {
  auto registry = std::make_unique<TElementFactory>();
  registry->AddElement(std::make_unique<TBotElement>());
  // Sets the fallback and no name. The others bind 37 distinct names, so their order does not
  // affect which element a tag gets.
  registry->AddElement(std::make_unique<TDefaultElement>());
  registry->AddElement(std::make_unique<TGetElement>());
  registry->AddElement(std::make_unique<TxStarElement>());
  registry->AddElement(std::make_unique<TLearnElement>());
  registry->AddElement(std::make_unique<TSetElement>());
  registry->AddElement(std::make_unique<TSrElement>());
  registry->AddElement(std::make_unique<TThinkElement>());
  registry->AddElement(std::make_unique<TSraiElement>());
  registry->AddElement(std::make_unique<TRandomElement>());
  registry->AddElement(std::make_unique<TConditionElement>());
  registry->AddElement(std::make_unique<TBrElement>());
  registry->AddElement(std::make_unique<TCaseElement>());
  registry->AddElement(std::make_unique<TThatElement>());
  registry->AddElement(std::make_unique<TVersionElement>());
  registry->AddElement(std::make_unique<TidElement>());
  registry->AddElement(std::make_unique<TSizeElement>());
  registry->AddElement(std::make_unique<TDateElement>());
  registry->AddElement(std::make_unique<TGossipElement>());
  registry->AddElement(std::make_unique<TInputElement>());
  registry->AddElement(std::make_unique<TSubstElement>());
  registry->AddElement(std::make_unique<TJScriptElement>());
  registry->AddElement(std::make_unique<TSystemElement>());
  registry->AddElement(std::make_unique<TforgetElement>());
  return registry;
}
