#include "engine/UClock.h"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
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

// Text in the given charset as Windows-1251.
std::string ToCp1251(const std::string& text, const char* codeset) {
  const std::string_view set = codeset ? codeset : "";
  if (set == "UTF-8" || set == "utf8") return Utf8ToCp1251(text);
  if (set == "CP1251" || set == "ANSI_X3.4-1968" || set.empty()) return text;
  iconv_t cd = iconv_open("UTF-8", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return text;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* at = out.data();
  std::size_t outLeft = out.size();
  const bool ok = iconv(cd, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!ok) return text;
  out.resize(out.size() - outLeft);
  return Utf8ToCp1251(out);
}

bool IsCLocale(std::string_view name) {
  return name == "C" || name == "POSIX" || name.starts_with("C.");
}

// Formats t with the locale's format item, or with fallback under the C locale.
std::string FormatLocal(std::time_t t, nl_item item, const char* fallback) {
  std::tm local{};
  localtime_r(&t, &local);
  // The whole locale of the name that governs the time formats, so that its charset is the one they
  // are written in.
  const std::string name(EnvironmentLocaleName());
  locale_t loc = IsCLocale(name) ? nullptr : newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  const bool regional = loc != nullptr;
  if (!regional) loc = newlocale(LC_ALL_MASK, "C", nullptr);
  if (!loc) return {};
  const char* format = regional ? nl_langinfo_l(item, loc) : fallback;
  if (!format || !*format) format = fallback;
  char buffer[256];
  const std::size_t n = strftime_l(buffer, sizeof buffer, format, &local, loc);
  std::string text(buffer, n);
  if (regional) text = ToCp1251(text, nl_langinfo_l(CODESET, loc));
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
