// Allocations that fail part-way through a change: every later call must work on whole state. This
// program replaces operator new with one that throws std::bad_alloc at a chosen allocation of the
// thread, so it is a test program of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "engine/UText.h"
#include "engine/UUtils.h"
#include "engine/UVariables.h"

namespace {

// Allocations of this thread left before the one that fails; negative while none is to fail.
thread_local long AllocationsBeforeFailure = -1;

// Runs change with its n-th allocation failing, for n = 0, 1, ... until change runs through
// without a failure; check(failed) follows every run.
template <typename TSetUp, typename TChange, typename TCheck>
void FailEachAllocation(TSetUp setUp, TChange change, TCheck check) {
  for (long n = 0;; ++n) {
    auto state = setUp();
    bool failed = false;
    AllocationsBeforeFailure = n;
    try {
      change(state);
    } catch (const std::bad_alloc&) {
      failed = true;
    }
    AllocationsBeforeFailure = -1;
    SCOPED_TRACE("allocation " + std::to_string(n) + (failed ? " failed" : ", none failed"));
    check(state, failed);
    if (!failed || ::testing::Test::HasFailure()) return;
  }
}

}  // namespace

void* operator new(std::size_t size) {
  if (AllocationsBeforeFailure >= 0 && AllocationsBeforeFailure-- == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// GCC takes the free of a block that operator new returned for a mismatch, not seeing that this
// operator new is the one that took it from malloc.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

std::string RuleWord(int i) {
  return " w" + std::to_string(i) + " ";
}

// The substituter indexes its rules at the first substitution after they change; an index whose
// building failed is built again, not used half-built.
TEST(AllocationFailureTest, SubstituterIndexesTheRulesAgainAfterAFailedIndexing) {
  const std::string text = " hello w99 and w150 and w1 ";
  TSimpleSubstituter clean;
  for (int i = 0; i < 200; ++i) clean.AddRule(RuleWord(i), " r" + std::to_string(i) + " ");
  const std::string expected = clean.Substitute(text);
  ASSERT_EQ(expected, " hello r99 and r150 and r1 ");

  FailEachAllocation(
      [&] {
        auto substituter = std::make_unique<TSimpleSubstituter>();
        substituter->AddRule(RuleWord(0), " r0 ");
        substituter->Substitute(text);
        for (int i = 1; i < 200; ++i) substituter->AddRule(RuleWord(i), " r" + std::to_string(i) + " ");
        return substituter;
      },
      [&](auto& substituter) { substituter->Substitute(text); },
      [&](auto& substituter, bool) { EXPECT_EQ(substituter->Substitute(text), expected); });
}

// A key added or set again while an allocation fails: the other keys stay found, the key holds its
// old value or its new one, and a later write of it is read back.
TEST(AllocationFailureTest, KeyedLinesStayWholeAfterAFailedSet) {
  const std::string longValue(2000, 'v');
  struct TCase {
    const char* Name;
    const char* Key;
    std::string Value;
    std::string Old;
  } const cases[] = {{"new key past the first keys' room", "key8", "value", ""},
                     {"key set again in another spelling, longer", "KEY3", longValue, "value3"},
                     {"key set again, shorter", "key5", "v", "value5"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FailEachAllocation(
        [] {
          auto lines = std::make_unique<TKeyedLines>();
          for (int i = 0; i < 8; ++i)
            lines->Set("key" + std::to_string(i), "[0]", "value" + std::to_string(i));
          return lines;
        },
        [&](auto& lines) { lines->Set(c.Key, "[0]", c.Value); },
        [&](auto& lines, bool failed) {
          for (int i = 0; i < 8; ++i) {
            const std::string key = "key" + std::to_string(i);
            if (SameText1251(key, c.Key)) continue;
            EXPECT_EQ(lines->Value(key, "[0]"), "value" + std::to_string(i)) << key;
          }
          const std::string_view now = lines->Value(c.Key, "[0]");
          if (failed) {
            EXPECT_TRUE(now == c.Old || now == c.Value) << now.substr(0, 20);
          } else {
            EXPECT_EQ(now, c.Value);
          }
          lines->Set(c.Key, "[0]", "again");
          EXPECT_EQ(lines->Value(c.Key, "[0]"), "again");
        });
  }
}

}  // namespace
