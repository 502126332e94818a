// The progress line on standard error: one bar over all files of a run, counted in
// pixels, each file from the start of its reading to the end of its writing, with the
// stage of the files in work and, in a batch, the files done. Jobs on several threads
// report to one board; it redraws at most ten times a second.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/progress.h"

enum class Stage { reading, growth, fill, writing };

class ProgressBoard {
public:
  // A silent board draws nothing; the others draw on stderr, which is a terminal.
  // pixels[i] is the size of file i where its header was read beforehand, 0 where not;
  // such a file counts as the mean of the others.
  ProgressBoard(bool enabled, const std::vector<double>& pixels, int32_t jobs);

  // Job `slot` starts reading file `file`, named `name`.
  void start(int32_t slot, int32_t file, const std::string& name);
  // The job's file has `height` rows (its growth ends at H / (H + 1) of the pass).
  void set_height(int32_t slot, int32_t height);
  // A fraction of the reading or the writing.
  void update(int32_t slot, Stage stage, double fraction);
  // A fraction of the mosaic pass, as the engine reports it.
  void update_pass(int32_t slot, double fraction);
  // Job `slot` is done with its file, whatever the outcome.
  void finish(int32_t slot);
  // Writes a whole line (a message) without tearing the bar; the bar comes back after it.
  void message(const std::string& line);
  // Removes the bar for good.
  void close();

private:
  struct Job {
    bool active = false;
    int32_t file = 0;
    std::string name;
    Stage stage = Stage::reading;
    double growth_end = 1.0;
    double fraction = 0.0;  // of the whole file
  };
  void draw(bool force);  // with mutex_ held
  void erase();           // with mutex_ held

  const bool enabled_;
  std::vector<double> weights_;
  double total_ = 0.0, done_weight_ = 0.0;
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
  void update(double fraction) override { board_.update_pass(slot_, fraction); }

private:
  ProgressBoard& board_;
  int32_t slot_;
};
