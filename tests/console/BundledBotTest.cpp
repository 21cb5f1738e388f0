// Scripted conversations with the bundled bot, run by the real console on a copy of bot/.
#include <algorithm>
#include <set>

#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

// Plays short scripts to the bot and judges the replies, which Run returns in the order of the
// lines typed. Since a line may have several answers, tests often say a plain phrase many times
// through Replies, collect the distinct answers in a set and ask whether the reply to another
// phrasing belongs to it. Runs within a test share the bot's folder, so names, facts and topics
// stored by one are known to the next until tivona.variables is removed.
class BundledBotTest : public ConsoleTest {
 protected:
  BundledBotTest() { UseBundledBot(); }

  // The replies to `line` said `times` times in one run.
  std::set<std::string> Replies(const std::string& line, int times) const {
    // Equal replies fold into one, so the set may be far smaller than times. It holds just the
    // answers that came up, so times must be large enough to bring out every variant a caller
    // wants to accept.
    std::string input;
    for (int i = 0; i < times; ++i) input += line + "\n";
    const TRun run = Run(input);
    return {run.Out.begin(), run.Out.end()};
  }
};

TEST_F(BundledBotTest, RemembersTheUsersNameFromOneRunToTheNext) {
  const TRun first = Run("Привет!\nМеня зовут Вася.\n");
  ASSERT_EQ(first.Status, 0);
  ASSERT_EQ(first.Out.size(), 2u);
  EXPECT_NE(first.Out[1].find("Вася"), std::string::npos) << first.Out[1];

  // A separate run has nothing but the stored files to take the name from.
  const TRun second = Run("Как меня зовут?\n");
  ASSERT_EQ(second.Out.size(), 1u);
  EXPECT_NE(second.Out[0].find("Вася"), std::string::npos) << second.Out[0];
}

TEST_F(BundledBotTest, AnswerFollowsTheBotsOwnQuestion) {
  // «хорошо» after «как дела» is the answer to her question and reduces to «у меня все хорошо»;
  // said out of the blue it gets a plain acknowledgement.
  const std::set<std::string> wellBeing = Replies("у меня всё хорошо", 60);
  const TRun followUp = Run("как дела\nхорошо\n");
  ASSERT_EQ(followUp.Out.size(), 2u);
  EXPECT_TRUE(wellBeing.count(followUp.Out[1])) << followUp.Out[1];

  // A new run puts no question of hers before the word, so the reply must fall outside the set
  // gathered above.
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
  EXPECT_NE(withTopic.Out[1], withoutTopic.Out[0]);
  EXPECT_NE(ReadFile(Bot / "tivona.variables").find("topic[0]="), std::string::npos);
}

TEST_F(BundledBotTest, PhrasingsReduceToOneAnswer) {
  // Replies are compared as whole texts, so a group fits here only if its subject has one fixed
  // answer. The variants differ in case, punctuation, ё against е, and added words such as
  // «слушай» and «пожалуйста».
  const std::vector<std::vector<std::string>> groups = {
      {"где ты живёшь", "Ты где?", "где ты находишься", "Слушай, а где ты живешь?"},
      {"что ты умеешь", "помощь", "help", "Что ты умеешь, пожалуйста?"},
  };
  for (const auto& group : groups) {
    std::string input;
    for (const auto& line : group) input += line + "\n";
    const TRun run = Run(input);
    ASSERT_EQ(run.Out.size(), group.size());
    // The first phrasing is the reference, so a group of four makes three comparisons.
    for (std::size_t i = 1; i < group.size(); ++i) EXPECT_EQ(run.Out[i], run.Out[0]) << group[i];
  }
}

TEST_F(BundledBotTest, OrdinarySentencesNeverGoUnanswered) {
  // All lines go into one run, so each is answered in the state the earlier ones left. Questions
  // on open subjects and a nonsense word are among them, to reach beyond the phrases a bot would
  // know by heart.
  const std::vector<std::string> lines = {
      "Привет",
      "Добрый вечер!",
      "Как тебя зовут?",
      "Сколько тебе лет?",
      "Кто тебя создал?",
      "Какой у тебя любимый цвет?",
      "Я устал",
      "Мне грустно",
      "Ты молодец",
      "Ты глупая",
      "Извини",
      "Расскажи анекдот",
      "Загадай загадку",
      "Который час?",
      "Какая сегодня погода?",
      "Я люблю собак",
      "Что ты ешь?",
      "Какую музыку ты слушаешь?",
      "Ты смотришь фильмы?",
      "Я работаю программистом",
      "Что такое счастье?",
      "Кто такой Пушкин?",
      "Почему небо голубое?",
      "Как научиться плавать?",
      "Сколько звёзд на небе?",
      "Где находится Москва?",
      "Мне нравится футбол",
      "У меня есть кошка",
      "Спасибо",
      "абракадабра",
      "Пока!",
  };
  std::string input;
  for (const auto& line : lines) input += line + "\n";
  const TRun run = Run(input);
  ASSERT_EQ(run.Status, 0);
  // Must hold before the loop: it pairs reply i with line i and would otherwise index past the end
  // or blame the wrong line.
  ASSERT_EQ(run.Out.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_FALSE(run.Out[i].empty()) << lines[i];
}

TEST_F(BundledBotTest, OnlyAPlausibleNameIsTakenAsTheUsersName) {
  // Each line answers her «как тебя зовут?»; then she is asked what she remembers.
  struct TCase {
    std::string Line;
    std::string Name;  // empty: nothing may be stored
  };
  // Names come bare, inside a phrase, followed by a question and in lower case, where «саша» must
  // come back as «Саша». The lines with an empty Name are refusals, remarks and a Latin-letter
  // word, which must not be taken for a name even after «меня зовут».
  const std::vector<TCase> cases = {
      {"Олег", "Олег"},           {"меня Петя", "Петя"},     {"Меня зовут Олег, а тебя?", "Олег"},
      {"зови меня саша", "Саша"}, {"я — Маша", "Маша"},      {"privet", ""},
      {"потом скажу", ""},        {"сначала ты", ""},        {"красивое имя", ""},
      {"не скажу", ""},           {"меня зовут privet", ""},
  };
  for (const TCase& c : cases) {
    // Forgets the name from the case before; otherwise «Олег» would still be known when a line
    // that must store nothing is tried. Removing a file that is not there is no error.
    fs::remove(Bot / "tivona.variables");
    const TRun run = Run("Привет\n" + c.Line + "\nкак меня зовут?\n");
    ASSERT_EQ(run.Out.size(), 3u) << c.Line;
    if (c.Name.empty()) {
      // With no name stored she has to say that they have not met, which also shows that the line
      // itself was not kept as a name.
      EXPECT_NE(run.Out[2].find("не познакомились"), std::string::npos) << c.Line << " -> " << run.Out[2];
    } else {
      EXPECT_NE(run.Out[2].find(c.Name), std::string::npos) << c.Line << " -> " << run.Out[2];
    }
  }
}

TEST_F(BundledBotTest, DoesNotAskTheNameAgainOnceKnown) {
  const TRun run = Run("Привет\nОлег\nпривет\nкак тебя зовут?\n");
  ASSERT_EQ(run.Out.size(), 4u);
  // The first two replies are skipped: she may still ask in the first, and the second answers the
  // name being given. From the third on, each must use the name and not ask for it.
  for (std::size_t i = 2; i < run.Out.size(); ++i) {
    EXPECT_NE(run.Out[i].find("Олег"), std::string::npos) << run.Out[i];
    EXPECT_EQ(run.Out[i].find("Как тебя зовут?"), std::string::npos) << run.Out[i];
  }
}

TEST_F(BundledBotTest, PersonalFactsAreRecalledAfterARestart) {
  const TRun first =
      Run("мне 40\nя из Казани\nу меня собака Жучка\nмой день рождения 5 мая\n"
          "запомни, что я люблю чай\n");
  ASSERT_EQ(first.Status, 0);
  const TRun second =
      Run("сколько мне лет?\nоткуда я?\nкакой у меня питомец?\n"
          "когда у меня день рождения?\nчто я люблю?\n");
  // In the order of the questions above. Some entries are more than an echo of what was typed:
  // "мне 40" comes back as "40 лет", and "собака Жучка" as "собака по имени Жучка".
  const std::vector<std::string> expected = {"40 лет", "Казани", "собака по имени Жучка", "5 мая", "чай"};
  ASSERT_EQ(second.Out.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(second.Out[i].find(expected[i]), std::string::npos) << second.Out[i];
}

TEST_F(BundledBotTest, SmileysAreAnsweredAndDoNotHideTheWords) {
  const TRun alone = Run(":)\n)))\n:(\n");
  ASSERT_EQ(alone.Out.size(), 3u);
  for (const std::string& reply : alone.Out) EXPECT_FALSE(reply.empty());
  EXPECT_NE(alone.Out[0], alone.Out[2]);  // a happy smiley and a sad one are not answered alike

  // The answers to the bare word. A smiley after it, set off by a space or attached, must still
  // lead to one of these.
  const std::set<std::string> thanks = Replies("спасибо", 60);
  const TRun withWords = Run("спасибо :)\nспасибо))\n");
  ASSERT_EQ(withWords.Out.size(), 2u);
  for (const std::string& reply : withWords.Out) EXPECT_TRUE(thanks.count(reply)) << reply;
}

TEST_F(BundledBotTest, PunctuationAndChatFormsReachThePlainAnswers) {
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"привет", "Прив!"},
      {"привет", "privet"},
      {"как дела", "kak dela?"},
      {"как дела", "how are you?"},
      {"спасибо", "спс!"},
      {"пока", "бб"},
      {"сколько тебе лет", "Скока тебе лет?"},
  };
  // The plain form is sampled first, then the variables are removed, so that the variant is heard
  // as the first line of a new acquaintance and not coloured by sixty repetitions of the plain
  // one.
  for (const auto& [plain, variant] : pairs) {
    const std::set<std::string> answers = Replies(plain, 60);
    fs::remove(Bot / "tivona.variables");
    const TRun run = Run(variant + "\n");
    ASSERT_EQ(run.Out.size(), 1u);
    EXPECT_TRUE(answers.count(run.Out[0])) << variant << " -> " << run.Out[0];
  }
}

TEST_F(BundledBotTest, AMoodWordInsideASentenceGetsThatMoodsAnswers) {
  // The second line of each pair has the mood word in the middle of a longer sentence.
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"устала как собака", "вчера так устала, что уснула в автобусе"},
      {"голова болит", "у меня с самого утра жутко болит спина"},
      {"поругалась с мужем", "я опять поругалась с мамой из-за ерунды"},
  };
  for (const auto& [plain, inside] : pairs) {
    // Twelve repetitions have to bring out every answer of the mood, since one that did not come
    // up would count as wrong below. A mood given more answers needs a higher count.
    const std::set<std::string> answers = Replies(plain, 12);
    const TRun run = Run(inside + "\n");
    ASSERT_EQ(run.Out.size(), 1u);
    EXPECT_TRUE(answers.count(run.Out[0])) << inside << " -> " << run.Out[0];
  }
}

}  // namespace
