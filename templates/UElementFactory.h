// The element registry: template tag names mapped to the elements that evaluate them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TMatch;
class TXmlParser;
class TElementFactory;

// One template element. Elements hold no data and keep no state between calls.
class TTemplateElement {
 public:
  virtual ~TTemplateElement();
  // Binds the element to its tag names in the registry, one RegisterElement per name.
  virtual void RegisterNames(TElementFactory& registry) = 0;
  // Evaluates the scanner's current tag (a start, empty or end tag whose name leads here) and sets
  // `out` on every call. On return the current part is the last part the element consumed.
  virtual void Process(const TMatch& match, TXmlParser& scanner, std::string& out) = 0;
};

class TElementFactory {
 public:
  TElementFactory();
  ~TElementFactory();
  TElementFactory(const TElementFactory&) = delete;
  TElementFactory& operator=(const TElementFactory&) = delete;

  // Takes ownership of the element and lets it register its names; returns the element.
  TTemplateElement& AddElement(std::unique_ptr<TTemplateElement> element);
  // Binds name (letter case ignored) to an element owned by this registry; a name registered before
  // is rebound, so the latest registration wins.
  void RegisterElement(std::string_view name, TTemplateElement* element);
  // The element returned for every name that is not registered.
  void SetDefaultElement(TTemplateElement* element);
  // The element registered under name (letter case ignored), or the default element; nullptr only
  // when neither exists.
  TTemplateElement* ElementFor(std::string_view name) const;
  // The number of registered names.
  std::size_t Count() const { return Elements.size(); }
  // A number unique among every registry of the process and every state of this one: it changes with
  // each registration, so that an element found for a name may be kept while it stays the same.
  std::uint64_t Version() const { return VersionValue; }

 private:
  void NewVersion();

  // Sorted by CompareText1251, searched by bisection; several names may share one element.
  std::vector<std::pair<std::string, TTemplateElement*>> Elements;
  TTemplateElement* DefaultElement = nullptr;
  std::uint64_t VersionValue = 0;
  // Every element, each exactly once, destroyed with the registry.
  std::vector<std::unique_ptr<TTemplateElement>> Owned;
};

// A registry holding one instance of each of the 24 element classes, created in their fixed order.
std::unique_ptr<TElementFactory> CreateElementFactory();
