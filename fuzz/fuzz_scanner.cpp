// Walks every part of random markup reading every field: with whitespace packing on and off, after a
// restarted walk, and after PartEnd was written back to a position saved earlier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "markup/UCursor.h"
#include "markup/UXmlParser.h"

namespace {

std::size_t Touch(const TXmlParser& scanner) {
  std::size_t sum = scanner.PartName.size() + scanner.PartContent.size() + scanner.AttrCount();
  sum += static_cast<unsigned char>(*scanner.PartStart) + static_cast<unsigned char>(*scanner.PartEnd);
  sum += std::string_view(PartKindNames[scanner.PartKind]).size();
  for (int i = 0; i < scanner.Attributes.Count(); ++i) {
    const TAttr* attr = scanner.Attributes.Attr(i);
    sum += attr->NodeName.size() + attr->NodeValue.size() + attr->ValueKind + attr->DeclType;
    sum += AttrValue(scanner.Attributes, attr->NodeName).size();
  }
  sum += ContentText(scanner).size();
  return sum;
}

// One walk; returns the number of parts. At part `rewindAt` PartEnd is saved and, `rewindAfter` parts
// later, written back once.
int Walk(TXmlParser& scanner, int rewindAt, int rewindAfter, std::size_t& sum) {
  scanner.BeginScan();
  int parts = 0;
  const char* saved = nullptr;
  int savedAt = -1;
  while (scanner.NextPart()) {
    sum += Touch(scanner);
    if (parts == rewindAt) {
      saved = scanner.PartEnd;
      savedAt = parts;
    } else if (saved != nullptr && parts == savedAt + rewindAfter) {
      scanner.PartEnd = saved;
      saved = nullptr;
    }
    if (++parts > 1000000) break;
  }
  sum += Touch(scanner);
  return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t sum = 0;
  TXmlParser scanner;
  scanner.OpenText(text);
  const int parts = Walk(scanner, -1, 0, sum);
  scanner.PackWhitespace = false;
  Walk(scanner, parts / 2, 1 + parts / 4, sum);
  scanner.PackWhitespace = true;
  scanner.BeginScan();
  if (scanner.NextPart() && (scanner.PartKind == pkStartTag || scanner.PartKind == pkEndTag)) {
    SkipElement(scanner);
    sum += Touch(scanner);
  }
  while (scanner.NextPart()) sum += Touch(scanner);
  scanner.NextPart();
  scanner.CloseScan();
  scanner.NextPart();
  return sum == 0xFFFFFFFF ? 1 : 0;
}
