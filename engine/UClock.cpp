#include "engine/UClock.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "engine/UText.h"

namespace {

// The formats used when the environment names the C or POSIX locale, or one that is not installed.
constexpr const char* kDefaultDate = "%d.%m.%Y";
constexpr const char* kDefaultTime = "%-H:%M:%S";

// The name of the locale that governs time formats: LC_ALL, else LC_TIME, else LANG.
std::string_view EnvironmentLocaleName() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"})
    if (const char* value = std::getenv(name); value && *value) return value;
  return "C";
}

bool IsUtf8Codeset(std::string_view set) {
  return set == "UTF-8" || set == "utf8";
}

bool IsCp1251Codeset(std::string_view set) {
  return set == "CP1251" || set == "ANSI_X3.4-1968" || set.empty();
}

// Text in the given charset as Windows-1251.
std::string ToCp1251(const std::string& text, const char* codeset) {
  const std::string_view set = codeset ? codeset : "";
  if (IsUtf8Codeset(set)) return Utf8ToCp1251(text);
  if (IsCp1251Codeset(set)) return text;
  return Utf8ToCp1251(ConvertCharset(text, "UTF-8", codeset).value_or(text));
}

// Windows-1251 text in the given charset.
std::string FromCp1251(std::string_view text, const char* codeset) {
  const std::string_view set = codeset ? codeset : "";
  if (IsUtf8Codeset(set)) return Cp1251ToUtf8(text);
  if (IsCp1251Codeset(set)) return std::string(text);
  const std::string utf8 = Cp1251ToUtf8(text);
  return ConvertCharset(utf8, codeset, "UTF-8").value_or(utf8);
}

bool IsCLocale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Formats t with the locale's format item, or with fallback under the C locale; with a custom format
// (Windows-1251) instead of either when one is given.
std::string FormatLocal(std::time_t t, nl_item item, const char* fallback,
                        const std::string_view* custom = nullptr) {
  std::tm local{};
  localtime_r(&t, &local);
  // The whole locale of the name that governs the time formats, so that its charset is the one they
  // are written in.
  const std::string name(EnvironmentLocaleName());
  locale_t loc = IsCLocale(name) ? nullptr : newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  const bool regional = loc != nullptr;
  if (!regional) loc = newlocale(LC_ALL_MASK, "C", nullptr);
  if (!loc) return {};
  const char* codeset = regional ? nl_langinfo_l(CODESET, loc) : nullptr;
  std::string customFormat;
  if (custom) customFormat = FromCp1251(*custom, codeset);
  const char* format = custom ? customFormat.c_str() : regional ? nl_langinfo_l(item, loc) : fallback;
  if (!custom && (!format || !*format)) format = fallback;
  // Room for the longest conversions (%c is under 64 bytes in every locale) at every two bytes.
  std::string buffer(256 + 32 * std::strlen(format), '\0');
  const std::size_t n = strftime_l(buffer.data(), buffer.size(), format, &local, loc);
  std::string text(buffer.data(), n);
  if (regional) text = ToCp1251(text, codeset);
  freelocale(loc);
  return text;
}

}  // namespace

std::string ShortDateText(std::time_t t) {
  return FormatLocal(t, D_FMT, kDefaultDate);
}

std::string LongTimeText(std::time_t t) {
  return FormatLocal(t, T_FMT, kDefaultTime);
}

std::string FormattedTimeText(std::time_t t, std::string_view format) {
  return FormatLocal(t, D_T_FMT, "", &format);
}
