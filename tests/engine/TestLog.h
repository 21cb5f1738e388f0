// A log whose system lines are collected, for tests that check messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/UEngine.h"
#include "logging/ULogging.h"

class TCaptureSink : public TLogSink {
 public:
  void ShowSystemLine(const std::string& text) override { Lines.push_back(text); }
  void Wake() override {}
  std::vector<std::string> Lines;
};

// Creates the global Log with a capturing sink on the calling thread, and removes it at the end.
class TCapturedLog {
 public:
  TCapturedLog() {
    Log = std::make_unique<TLog>();
    Log->SetWindow(&Sink);
  }
  ~TCapturedLog() {
    Log->SetWindow(nullptr);
    Log.reset();
  }
  TCapturedLog(const TCapturedLog&) = delete;
  TCapturedLog& operator=(const TCapturedLog&) = delete;
  const std::vector<std::string>& Lines() const { return Sink.Lines; }

 private:
  TCaptureSink Sink;
};
