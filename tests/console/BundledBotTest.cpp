// Scripted conversations with the bundled bot, run by the real console on a copy of bot/.
#include <algorithm>
#include <set>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

// The fixture is built anew for every test, so variables written by one test never reach another.
// Runs within one test share the same folder, which lets a later run see what an earlier one left
// there.
class BundledBotTest : public ConsoleTest {
 protected:
  BundledBotTest() {
    // Emptied first so that the folder ends up holding the bundled files alone; the copy below has
    // no overwrite option and would throw on a file already there.
    fs::remove_all(Bot);
    fs::copy(fs::path(TIVONA_SOURCE_DIR) / "bot", Bot, fs::copy_options::recursive);
  }

  // The replies to `line` said `times` times in one run.
  std::set<std::string> Replies(const std::string& line, int times) const {
    std::string input;
    // Choosing among several texts can take many tries to show them all. If four were drawn
    // evenly, 60 tries would miss a given one with a chance of 0.75^60, about 3 in 100 million.
    for (int i = 0; i < times; ++i) input += line + "\n";
    const TRun run = Run(input);
    return {run.Out.begin(), run.Out.end()};
  }
};

TEST_F(BundledBotTest, RemembersTheUsersNameFromOneRunToTheNext) {
  // The name is given on the second line, so its reply is Out[1]; the size is asserted before that
  // index is used.
  const TRun first = Run("Привет!\nМеня зовут Вася.\n");
  ASSERT_EQ(first.Status, 0);
  ASSERT_EQ(first.Out.size(), 2u);
  EXPECT_NE(first.Out[1].find("Вася"), std::string::npos) << first.Out[1];

  // A separate run whose input never mentions the name, so it can come only from what the first
  // run stored in the bot's folder.
  const TRun second = Run("Как меня зовут?\n");
  ASSERT_EQ(second.Out.size(), 1u);
  EXPECT_NE(second.Out[0].find("Вася"), std::string::npos) << second.Out[0];
}

TEST_F(BundledBotTest, AnswerFollowsTheBotsOwnQuestion) {
  // «хорошо» after «как дела» is the answer to her question and reduces to «у меня все хорошо»;
  // said out of the blue it gets a plain acknowledgement.
  const std::set<std::string> wellBeing = Replies("у меня всё хорошо", 60);
  // Both lines go into one run so that the second is said right after the reply to the first;
  // Out[1] is the answer to it.
  const TRun followUp = Run("как дела\nхорошо\n");
  ASSERT_EQ(followUp.Out.size(), 2u);
  EXPECT_TRUE(wellBeing.count(followUp.Out[1])) << followUp.Out[1];

  const TRun plain = Run("хорошо\n");
  ASSERT_EQ(plain.Out.size(), 1u);
  EXPECT_FALSE(wellBeing.count(plain.Out[0])) << plain.Out[0];
}

TEST_F(BundledBotTest, TopicChangesTheAnswerToTheSameWord) {
  const TRun withTopic = Run("давай поговорим о животных\nда\n");
  const TRun withoutTopic = Run("да\n");
  ASSERT_EQ(withTopic.Out.size(), 2u);
  ASSERT_EQ(withoutTopic.Out.size(), 1u);
  EXPECT_FALSE(withTopic.Out[1].empty());
  // Only a difference is required, so the texts in the knowledge base may be reworded freely.
  EXPECT_NE(withTopic.Out[1], withoutTopic.Out[0]);
  EXPECT_NE(ReadFile(Bot / "tivona.variables").find("topic[0]="), std::string::npos);
}

TEST_F(BundledBotTest, PhrasingsReduceToOneAnswer) {
  const std::vector<std::vector<std::string>> groups = {
      {"где ты живёшь", "Ты где?", "где ты находишься", "Слушай, а где ты живешь?"},
      {"что ты умеешь", "помощь", "help", "Что ты умеешь, пожалуйста?"},
  };
  for (const auto& group : groups) {
    std::string input;
    for (const auto& line : group) input += line + "\n";
    const TRun run = Run(input);
    ASSERT_EQ(run.Out.size(), group.size());
    // Every phrasing is compared with the reply to the first of its group, so a group must lead to
    // a single fixed text, not to a random choice.
    for (std::size_t i = 1; i < group.size(); ++i) EXPECT_EQ(run.Out[i], run.Out[0]) << group[i];
  }
}

TEST_F(BundledBotTest, OrdinarySentencesNeverGoUnanswered) {
  const std::vector<std::string> lines = {
      "Привет",          "Добрый вечер!",        "Как тебя зовут?",      "Сколько тебе лет?",
      "Кто тебя создал?", "Какой у тебя любимый цвет?", "Я устал",    "Мне грустно",
      "Ты молодец",       "Ты глупая",             "Извини",               "Расскажи анекдот",
      "Загадай загадку",  "Который час?",          "Какая сегодня погода?", "Я люблю собак",
      "Что ты ешь?",      "Какую музыку ты слушаешь?", "Ты смотришь фильмы?", "Я работаю программистом",
      "Что такое счастье?", "Кто такой Пушкин?",   "Почему небо голубое?", "Как научиться плавать?",
      "Сколько звёзд на небе?", "Где находится Москва?", "Мне нравится футбол", "У меня есть кошка",
      "Спасибо",          "абракадабра",           "Пока!",
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  const TRun run = Run(input);
  ASSERT_EQ(run.Status, 0);
  // One reply per line is what makes index i below name the sentence that was answered; a missing
  // reply would shift all the later ones.
  ASSERT_EQ(run.Out.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_FALSE(run.Out[i].empty()) << lines[i];
}

}  // namespace
