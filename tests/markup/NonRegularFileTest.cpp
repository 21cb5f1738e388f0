// Names that lead to something other than a regular file read as empty, at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "markup/MarkupTestUtil.h"

namespace {

// A named pipe without a writer: opening it for reading would wait for one.
TEST(NonRegularFileTest, NamedPipeReadsAsEmptyWithoutWaiting) {
  TTempDir dir;
  const std::string pipe = (dir.Path / "pipe.aiml").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
  std::filesystem::create_directory(dir.Path / "folder.aiml");
  TXmlParser scanner;
  EXPECT_FALSE(scanner.OpenFile(pipe));
  EXPECT_FALSE(scanner.OpenFile((dir.Path / "folder.aiml").string()));

  dir.Write("main.xml", "<!DOCTYPE a [<!ENTITY p SYSTEM \"pipe.aiml\">]><a>[&p;]</a>");
  ASSERT_TRUE(scanner.OpenFile((dir.Path / "main.xml").string()));
  scanner.BeginScan();
  std::string text;
  while (scanner.NextPart()) {
    if (scanner.PartKind == pkText) text += scanner.PartContent;
  }
  EXPECT_EQ(text, "[]");
}

}  // namespace
