/*
 * Converts text between Windows-1251 bytes and QString, one code point per byte, through the
 * core's mapping functions.
 */
#include "ui/UQtText.h"

#include <QList>

#include "engine/UText.h"

QString FromCp1251(std::string_view text) {
  std::u32string codes;
  codes.reserve(text.size());
  for (char c : text) codes.push_back(Cp1251ToUnicode(c));
  return QString::fromUcs4(codes.data(), static_cast<qsizetype>(codes.size()));
}

std::string ToCp1251(const QString& text) {
  std::string out;
  out.reserve(static_cast<std::size_t>(text.size()));
  // Going through UCS-4 joins surrogate pairs, so an emoji gives one "?", not two.
  for (char32_t code : text.toUcs4()) {
    const int byte = UnicodeToCp1251(code);
    out.push_back(byte < 0 ? '?' : static_cast<char>(byte));
  }
  return out;
}
