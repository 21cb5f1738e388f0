// The display of a dialogue turn for tests, benchmarks and fuzz targets: it keeps the last reply
// shown and, when asked, every line in order, and writes the chat log as the window does when told to.
#pragma once

#include <string>
#include <vector>

#include "engine/UEngine.h"

class TTestDisplay : public TChatDisplay {
 public:
  void ShowUserLine(const std::string& text) override {
    if (Records) Events.push_back("user:" + text);
    if (WritesChatLog) WriteUserChat(text);
  }
  void ShowBotLine(const std::string& text) override {
    Reply = text;
    if (Records) {
      Events.push_back("bot:" + text);
      Replies.push_back(text);
    }
    if (WritesChatLog && !text.empty()) WriteBotChat(text);
  }
  void AddLine(const std::string& text) override {
    if (Records) Events.push_back("line:" + text);
  }

  bool WritesChatLog = false;        // the user's and the bot's lines go to the chat log
  bool Records = false;              // Events and Replies are kept
  std::string Reply;                 // the bot line shown last
  std::vector<std::string> Replies;  // every bot line shown, while Records
  std::vector<std::string> Events;   // "user:…", "bot:…", "line:…" in order, while Records
};
