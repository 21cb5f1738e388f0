// The bundled bot's subjects and entertainment, talked to through the real console on a copy of bot/.
#include <array>
#include <ctime>
#include <set>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

// Holds conversations with the bot through Run, which takes the typed lines as one string and
// gives back the replies, one Out entry per line in these tests. What the bot remembers passes
// from one Run to the next through tivona.variables in the Bot folder, so a test either builds on
// that or deletes the file to start anew. Checks look for word stems, differences between replies
// or counts of distinct ones instead of fixed whole replies.
class BundledBotSubjectsTest : public ConsoleTest {
 protected:
  BundledBotSubjectsTest() { UseBundledBot(); }

  static std::string Repeat(const std::string& line, int times) {
    std::string input;
    for (int i = 0; i < times; ++i) input += line + "\n";
    return input;
  }

  // Tells only that some topic is stored, not which one. A file that does not exist reads as an
  // empty string and so counts as no topic.
  bool TopicIsSet() const {
    return ReadFile(Bot / "tivona.variables").find("topic[0]=") != std::string::npos;
  }
};

// One hit is enough, and an empty word list gives false. The search is case-sensitive, so callers
// list both spellings of a stem that may open a sentence.
bool ContainsAny(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& word : words)
    if (text.find(word) != std::string::npos) return true;
  return false;
}

TEST_F(BundledBotSubjectsTest, AKeywordAnywhereInTheSentenceAnswersOnItsSubject) {
  struct TCase {
    std::string Line;
    std::vector<std::string> Expected;
  };
  // Stems stand in for whole words to cover the inflected forms; "рограмм" drops its first letter
  // and so fits either case.
  const std::vector<TCase> cases = {
      {"вчера смотрела кино с подругой", {"кино", "Кино", "фильм", "Фильм"}},
      {"у нас снег", {"снег", "Снег", "зим", "Зим", "Мороз", "мороз", "гололёд"}},
      {"обожаю кошек", {"кош", "Кош", "кот", "Кот"}},
      {"соседская собака всю ночь лаяла", {"собак", "Собак", "пс", "щен"}},
      {"по вечерам пью чай с мятой", {"чай", "чая", "Чай", "кофе", "Какао"}},
      {"летом были на Байкале", {"Байкал", "озер", "Природ", "мор", "Мор", "Лес"}},
      {"комп опять завис", {"компьютер", "Компьютер", "техник", "Техник", "рограмм", "досад", "Сочувств"}},
  };
  for (const auto& c : cases) {
    const TRun run = Run(c.Line + "\n");
    ASSERT_EQ(run.Out.size(), 1u) << c.Line;
    EXPECT_TRUE(ContainsAny(run.Out[0], c.Expected)) << c.Line << " -> " << run.Out[0];
  }
}

TEST_F(BundledBotSubjectsTest, ATopicLetsGoAfterTwoFollowUps) {
  // The answer to «да» with no topic set, kept as the baseline for the follow-ups below.
  const TRun plain = Run("да\n");
  ASSERT_EQ(plain.Out.size(), 1u);

  // One run per line: the topic and its count of follow-ups are kept across restarts.
  fs::remove(Bot / "tivona.variables");
  // The first line sets the topic, so entry.Out[1] is the first follow-up.
  const TRun entry = Run("давай поговорим о музыке\nда\n");
  ASSERT_EQ(entry.Out.size(), 2u);
  EXPECT_NE(entry.Out[1], plain.Out[0]);
  EXPECT_TRUE(TopicIsSet());

  const TRun second = Run("да\n");
  ASSERT_EQ(second.Out.size(), 1u);
  // The second follow-up must be neither the baseline nor a repeat of the first.
  EXPECT_NE(second.Out[0], plain.Out[0]);
  EXPECT_NE(second.Out[0], entry.Out[1]);
  EXPECT_TRUE(TopicIsSet());

  // The third «да» comes after both follow-ups are used up: it still gets a reply, but the topic
  // entry must be gone from the file.
  const TRun third = Run("да\n");
  ASSERT_EQ(third.Out.size(), 1u);
  EXPECT_FALSE(third.Out[0].empty());
  EXPECT_FALSE(TopicIsSet());
}

TEST_F(BundledBotSubjectsTest, NoJokeIsToldTwiceBeforeAllWereToldAcrossRestarts) {
  // Half of them in one run, the rest after a restart: sixty different jokes.
  const TRun first = Run(Repeat("расскажи анекдот", 30));
  const TRun second = Run(Repeat("ещё анекдот", 30));
  ASSERT_EQ(first.Out.size(), 30u);
  ASSERT_EQ(second.Out.size(), 30u);
  std::set<std::string> jokes(first.Out.begin(), first.Out.end());
  jokes.insert(second.Out.begin(), second.Out.end());
  // A single joke told twice, within a run or across the restart, would leave 59 in the set.
  EXPECT_EQ(jokes.size(), 60u);
  EXPECT_EQ(jokes.count(""), 0u);
}

TEST_F(BundledBotSubjectsTest, MoreAfterAJokeTellsAnotherOne) {
  const TRun run = Run("расскажи анекдот\nещё\nещё\n");
  ASSERT_EQ(run.Out.size(), 3u);
  const std::set<std::string> jokes(run.Out.begin(), run.Out.end());
  EXPECT_EQ(jokes.size(), 3u);
  // The length is in bytes, and a Cyrillic letter takes two in UTF-8, so the bound is about twenty
  // letters: enough to tell a joke from a short remark.
  for (const auto& joke : run.Out) EXPECT_GT(joke.size(), 40u) << joke;
}

TEST_F(BundledBotSubjectsTest, ARiddleWaitsForTheGuessAndTellsTheAnswerOnGivingUp) {
  const TRun run = Run("расскажи загадку\nподскажи\nсдаюсь\nещё\n");
  ASSERT_EQ(run.Out.size(), 4u);
  EXPECT_NE(run.Out[0].find('?'), std::string::npos) << run.Out[0];
  EXPECT_NE(run.Out[1].find("Подсказка"), std::string::npos) << run.Out[1];
  EXPECT_TRUE(ContainsAny(run.Out[2], {"Отгадка", "Ответ", "Это "})) << run.Out[2];
  EXPECT_NE(run.Out[3].find('?'), std::string::npos) << run.Out[3];
  EXPECT_NE(run.Out[3], run.Out[0]);
}

TEST_F(BundledBotSubjectsTest, DateAndDayOfTheWeekAreTodays) {
  static const std::array<const char*, 12> months = {"января",   "февраля", "марта",  "апреля",
                                                     "мая",      "июня",    "июля",   "августа",
                                                     "сентября", "октября", "ноября", "декабря"};
  // Indexed by tm_wday, which counts from Sunday as 0.
  static const std::array<const char*, 7> days = {"воскресенье", "понедельник", "вторник", "среда",
                                                  "четверг",     "пятница",     "суббота"};
  const auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
  };
  // The date is taken on both sides of the run, so that a run crossing midnight passes with either
  // day.
  const std::tm before = today();
  const TRun run = Run("какое сегодня число?\nкакой сегодня день недели?\n");
  const std::tm after = today();
  ASSERT_EQ(run.Out.size(), 2u);
  bool dateFits = false, dayFits = false;
  for (const std::tm& t : {before, after}) {
    // tm_mon counts from 0, as the table does, and tm_year from 1900: the 5th with tm_mon 4 and
    // tm_year 125 gives "5 мая 2025".
    const std::string date =
        std::to_string(t.tm_mday) + " " + months[t.tm_mon] + " " + std::to_string(t.tm_year + 1900);
    dateFits = dateFits || run.Out[0].find(date) != std::string::npos;
    dayFits = dayFits || run.Out[1].find(days[t.tm_wday]) != std::string::npos;
  }
  EXPECT_TRUE(dateFits) << run.Out[0];
  EXPECT_TRUE(dayFits) << run.Out[1];
}

}  // namespace
