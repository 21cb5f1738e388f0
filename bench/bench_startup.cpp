// Start-up of the chat window with the whole A.L.I.C.E. set in startup.xml: the time from creating the
// engine objects to the window shown and a first turn answered, while the bot goes on loading in the
// background; and, once, the time the application object itself takes. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "bench/BenchSupport.h"
#include "engine/UEngine.h"
#include "engine/UPatternMatcher.h"
#include "ui/UChat.h"
#include "ui/UHelpSystem.h"

namespace {

const std::string kAlice = std::string(TIVONA_SHARED_DATA) + "/alice";
double ApplicationMs = 0;

// A help system that shows nothing.
class TNoHelp : public THelpSystem {
 public:
  std::uint32_t Initialize() override { return 0; }
  void HelpContext(QWidget*, const QString&, int) override {}
  void CloseAll() override {}
  void Uninitialize(std::uint32_t) override {}
};

void BM_WindowAndFirstTurn(benchmark::State& state) {
  if (!std::filesystem::is_directory(kAlice)) {
    state.SkipWithError(("no knowledge files in " + kAlice).c_str());
    return;
  }
  TNoHelp help;
  int loaded = 0;
  for (auto _ : state) {
    {
      TEngineScope engine;
      TChat chat(help);
      chat.show();
      if (!QTest::qWaitForWindowExposed(&chat)) state.SkipWithError("the window was not shown");
      chat.Memo1->setPlainText(QStringLiteral("Hello"));
      chat.Button1Click();
      state.PauseTiming();
      loaded = PatternMatcher->Count();
    }
    state.ResumeTiming();
  }
  state.counters["categories_at_first_turn"] = loaded;
  state.counters["application_ms"] = ApplicationMs;
}
BENCHMARK(BM_WindowAndFirstTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The bot of the benchmark: the A.L.I.C.E. files learned from a startup.xml in a scratch folder that
// becomes the working directory.
struct TScratchBot {
  TScratchBot() {
    std::ofstream(Dir.Path / "startup.xml") << "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
                                               "<bots><bot id=\"alice\" enabled=\"true\"><learn>"
                                            << kAlice << "/*.aiml</learn></bot></bots>\n";
  }
  TScratchWorkingDir Dir;
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  TScratchBot bot;
  const auto start = std::chrono::steady_clock::now();
  QApplication application(argc, argv);
  ApplicationMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
