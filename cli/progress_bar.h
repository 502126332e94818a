// The progress line on standard error: one bar over all files of a run, the stage of
// the files in work (cell growth, then colour fill) and, in a batch, the files done.
// Jobs on several threads report to one board; it redraws at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/progress.h"

class ProgressBoard {
public:
  // A silent board draws nothing; the others draw on stderr, which is a terminal.
  ProgressBoard(bool enabled, int32_t files, int32_t jobs);

  // Job `slot` started a file of `height` rows; its fractions come through update().
  void start(int32_t slot, const std::string& name, int32_t height);
  void update(int32_t slot, double fraction);
  // Job `slot` is done with its file, whatever the outcome.
  void finish(int32_t slot);
  // Writes a whole line (a message) without tearing the bar; the bar comes back after it.
  void message(const std::string& line);
  // Removes the bar for good.
  void close();

private:
  struct Job {
    bool active = false;
    std::string name;
    double growth_end = 1.0;  // H / (H + 1): the fraction at which growth ends
    double fraction = 0.0;
  };
  void draw(bool force);  // with mutex_ held
  void erase();           // with mutex_ held

  const bool enabled_;
  const int32_t files_;
  int32_t done_ = 0;
  std::vector<Job> jobs_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_draw_{};
  bool shown_ = false;
};

// One job's sink: forwards the pass's fractions to the board.
class JobProgress final : public ProgressSink {
public:
  JobProgress(ProgressBoard& board, int32_t slot) : board_(board), slot_(slot) {}
  void init(const char*) override {}
  void update(double fraction) override { board_.update(slot_, fraction); }

private:
  ProgressBoard& board_;
  int32_t slot_;
};
