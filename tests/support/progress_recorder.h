// A ProgressSink that keeps every report, so tests compare them value by value.
#pragma once

#include <string>
#include <vector>

#include "engine/progress.h"

class ProgressRecorder final : public ProgressSink {
public:
  void init(const char* text) override { texts.emplace_back(text); }
  void update(double fraction) override { fractions.push_back(fraction); }
  std::vector<std::string> texts;
  std::vector<double> fractions;
};
