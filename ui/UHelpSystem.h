// The help system the chat window talks to: the four calls of an HTML help engine.
#pragma once

#include <QString>
#include <cstdint>

class QWidget;

class THelpSystem {
 public:
  virtual ~THelpSystem() = default;
  // HH_INITIALIZE: readies the help system; the cookie is handed back to Uninitialize.
  virtual std::uint32_t Initialize() = 0;
  // HH_HELP_CONTEXT: shows the topic of the context number from the help file, for the caller window.
  virtual void HelpContext(QWidget* caller, const QString& helpFile, int context) = 0;
  // HH_CLOSE_ALL: closes every help window.
  virtual void CloseAll() = 0;
  // HH_UNINITIALIZE: shuts the help system down.
  virtual void Uninitialize(std::uint32_t cookie) = 0;
};
