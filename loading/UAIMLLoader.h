// The AIML loader: reads knowledge files found by a path mask into the pattern index.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

class TAIMLLoader {
 public:
  // Loads every regular, non-hidden file whose name matches the last component of the mask ("*" and
  // "?" as wildcards, "/" or "\" between folders; names in the order the directory lists them) and
  // inserts each category as pattern + " <that> " + that + " <topic> " + topic with its raw template.
  // A category needs a pattern and a template element; one without either is dropped like a malformed
  // one (nothing is taken over from the category before it).
  // Reports on the log channel "aimlloader". Never throws for bad input. Safe to call from two threads
  // at once: every call has its own reading state.
  void LoadAIML(const std::string& mask);
  // The same, ending early (without the closing count) once a stop is requested; the request is
  // looked at before every file and after every category.
  void LoadAIML(const std::string& mask, std::stop_token stop);
};
