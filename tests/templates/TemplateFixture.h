// A fresh set of the engine objects that template evaluation uses, in a temporary working directory
// (gossip.log and the variables file land there).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "engine/UText.h"
#include "engine/UVariables.h"
#include "loading/UAIMLLoader.h"
#include "logging/ULogging.h"
#include "templates/UElementFactory.h"
#include "templates/UTemplateProcessor.h"
#include "tests/TestSupport.h"

class TemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = UniqueTempPath("tivona-templates-");
    std::filesystem::create_directories(Dir);
    Home = std::filesystem::current_path();
    std::filesystem::current_path(Dir);
    ElementFactory = CreateElementFactory();
    Log = std::make_unique<TLog>();
    PatternMatcher = std::make_unique<TPatternMatcher>();
    TemplateProcessor = std::make_unique<TTemplateProcessor>();
    Memory = std::make_unique<TMemory>();
  }

  void TearDown() override {
    PatternMatcher.reset();
    TemplateProcessor.reset();
    Memory.reset();
    AIMLLoader.reset();
    ElementFactory.reset();
    Log.reset();
    std::filesystem::current_path(Home);
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }

  // Adds a category (all texts in Windows-1251).
  static void Category(std::string_view pattern, std::string_view templ, std::string_view that = "*",
                       std::string_view topic = "*") {
    PatternMatcher->Insert(
        std::string(pattern) + " <that> " + std::string(that) + " <topic> " + std::string(topic), templ);
  }

  // The reply to one sentence, matched with "that" and "topic" from the memory.
  static std::string Reply(std::string_view sentence) {
    std::unique_ptr<TMatch> match = PatternMatcher->MatchInput(sentence);
    return TemplateProcessor->Process(*match);
  }

  std::filesystem::path Dir;
  std::filesystem::path Home;
};

// One template evaluated in a small knowledge base; every text in UTF-8.
struct TTemplateCase {
  struct TVar {
    std::string Name;
    int Index;
    std::string Value;
  };
  const char* Name;
  std::string Template;
  std::string Expected;
  std::string Input = "мама любит папу";
  std::string Pattern = "*";
  std::string That = "*";
  std::string Topic = "*";
  std::vector<TVar> Vars = {};
};

inline std::ostream& operator<<(std::ostream& os, const TTemplateCase& c) {
  return os << c.Name;
}

inline std::string CaseName(const ::testing::TestParamInfo<TTemplateCase>& info) {
  return info.param.Name;
}

class TemplateTableTest : public TemplateTest, public ::testing::WithParamInterface<TTemplateCase> {
 protected:
  // The reply to the case's input, with the case's category and variables beside a few fixed
  // categories for srai, the property "name" and the variables the case sets.
  static std::string Evaluate(const TTemplateCase& c) {
    Memory->SetProperty("name", W("Тивона"));
    for (const TTemplateCase::TVar& v : c.Vars) Memory->SetVarAt(W(v.Name), v.Index, W(v.Value));
    Category("HELLO *", "Hi <star/>!");
    Category("ASK", W("просто ask"));
    Category("ASK", W("про зверей"), "*", W("ЗВЕРИ"));
    Category("ASK", W("я бот"), W("ТЫ КТО"));
    Category(W(c.Pattern), W(c.Template), W(c.That), W(c.Topic));
    return Cp1251ToUtf8(Reply(W(c.Input)));
  }
};
