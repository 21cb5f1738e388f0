/*
 * Checks the date and time texts for two fixed moments under different locale variables. The tests
 * change the environment between calls and expect the next call to follow it, so they depend on
 * process-wide state that SetUp clears first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "engine/UClock.h"
#include "engine/UText.h"
#include "tests/TestSupport.h"

namespace {

// Runs the checks with the given locale variables and local time zone UTC.
class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the changed TZ.
    tzset();
    unsetenv("LC_ALL");
    unsetenv("LC_TIME");
    unsetenv("LANG");
  }
  void TearDown() override {
    unsetenv("LOCPATH");
    unsetenv("LC_ALL");
    unsetenv("TZ");
    tzset();
  }
};

constexpr std::time_t kMorning = 1766394307;  // 2025-12-22 09:05:07 UTC
constexpr std::time_t kEvening = 1766437200;  // 2025-12-22 21:00:00 UTC

TEST_F(ClockTest, CLocaleUsesDayMonthYearAndTwentyFourHours) {
  for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
    setenv("LC_ALL", name, 1);
    EXPECT_EQ(ShortDateText(kMorning), "22.12.2025") << name;
    EXPECT_EQ(LongTimeText(kMorning), "9:05:07") << name;
    EXPECT_EQ(LongTimeText(kEvening), "21:00:00") << name;
    EXPECT_EQ(FormattedTimeText(kMorning, "%d %B %Y, %A %H:%M"), "22 December 2025, Monday 09:05") << name;
  }
}

// With no variable set, or one naming a locale that is not installed, the formats are those of the
// C locale.
TEST_F(ClockTest, EmptyEnvironmentAndUninstalledLocaleFallBack) {
  EXPECT_EQ(ShortDateText(kMorning), "22.12.2025");
  setenv("LANG", "xx_YY.UTF-8", 1);
  EXPECT_EQ(ShortDateText(kMorning), "22.12.2025");
  EXPECT_EQ(LongTimeText(kMorning), "9:05:07");
}

TEST_F(ClockTest, LcAllWinsOverLcTimeAndLang) {
  setenv("LANG", "xx_YY.UTF-8", 1);
  setenv("LC_TIME", "xx_YY.UTF-8", 1);
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(LongTimeText(kEvening), "21:00:00");
}

// Regional formats, from locales compiled into a temporary folder (the machine may have none installed).
TEST_F(ClockTest, RegionalFormatsOfTheEnvironmentLocale) {
  TTempDir dir;
  for (const char* name : {"ru_RU", "en_US"}) {
    // The output path contains a slash, so localedef writes a folder there rather than into the
    // system's archive; its name must equal the locale name set below.
    const std::string command =
        "localedef -i " + std::string(name) + " -f UTF-8 " + dir.File(name) + ".UTF-8 >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef cannot build " << name;
  }
  setenv("LOCPATH", dir.Path.c_str(), 1);
  setenv("LANG", "ru_RU.UTF-8", 1);
  EXPECT_EQ(ShortDateText(kMorning), "22.12.2025");
  EXPECT_EQ(LongTimeText(kMorning), "09:05:07");
  // LC_TIME overrides LANG, which still names the Russian locale and takes effect again once
  // LC_TIME is unset.
  setenv("LC_TIME", "en_US.UTF-8", 1);
  EXPECT_EQ(ShortDateText(kMorning), "12/22/2025");
  EXPECT_EQ(LongTimeText(kMorning), "09:05:07 AM");
  EXPECT_EQ(LongTimeText(kEvening), "09:00:00 PM");
  EXPECT_EQ(FormattedTimeText(kMorning, "%A, %d %B"), "Monday, 22 December");
  unsetenv("LC_TIME");
  // Format and result are both Windows-1251 although the locale is UTF-8; literal text such as
  // "г." passes through unchanged.
  EXPECT_EQ(FormattedTimeText(kMorning, Utf8ToCp1251("%A, %d %B %Y г., %H:%M")),
            Utf8ToCp1251("Понедельник, 22 декабря 2025 г., 09:05"));
}

}  // namespace
