// Golden conversations: each folder of tests/golden holds a bot (startup.xml, aiml/), the lines a
// user types (input.txt) and the replies the console must give (expected.txt), all run through the
// real console on a copy of the folder.
#include "console/ConsoleFixture.h"

namespace {

using namespace console_test;

TEST_F(ConsoleTest, GoldenConversations) {
  const fs::path golden = fs::path(TIVONA_SOURCE_DIR) / "tests/golden";
  int cases = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(golden)) {
    if (!entry.is_directory()) continue;
    SCOPED_TRACE(entry.path().filename().string());
    ++cases;
    fs::remove_all(Bot);
    fs::copy(entry.path(), Bot, fs::copy_options::recursive);
    const TRun run = Run(ReadFile(Bot / "input.txt"));
    EXPECT_EQ(run.Status, 0);
    const Lines expected = SplitLines(ReadFile(Bot / "expected.txt"));
    ASSERT_EQ(run.Out.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(run.Out[i], expected[i]) << "reply " << i + 1;
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
