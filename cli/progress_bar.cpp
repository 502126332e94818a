/*
 * Turns the reports of concurrent jobs into one line on stderr that is redrawn in place. Each
 * report stores its job's fraction of the whole file under the mutex, and draw() adds those
 * fractions, weighted by file size, to the weight of the finished files. A slot's start() must
 * precede its other reports, set_height() included, because it resets the job.
 */
#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

int terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

// Where each stage starts within a file's share of the bar, about as the time goes
// on a PNG photo: decoding and encoding cost more than the mosaic.
constexpr double READ_END = 0.35, PASS_END = 0.6;

const char* stage_name(Stage stage) {
  switch (stage) {
    case Stage::reading: return "reading";
    case Stage::growth: return "growth";
    case Stage::fill: return "fill";
    case Stage::writing: return "writing";
  }
  return "";
}

}  // namespace

ProgressBoard::ProgressBoard(bool enabled, const std::vector<double>& pixels, int32_t jobs)
    : enabled_(enabled), weights_(pixels), jobs_(size_t(jobs)) {
  // Sizes 100, 0 and 300 give a mean of 200 and a total of 600; with no size known, each file
  // weighs 1.
  double known = 0.0;
  size_t count = 0;
  for (double p : weights_)
    if (p > 0) known += p, ++count;
  const double mean = count > 0 ? known / double(count) : 1.0;
  for (double& p : weights_) {
    if (p <= 0) p = mean;
    total_ += p;
  }
}

void ProgressBoard::start(int32_t slot, int32_t file, const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  job = Job{};
  job.active = true;
  job.file = file;
  job.name = name;
  draw(true);
}

void ProgressBoard::set_height(int32_t slot, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_[size_t(slot)].growth_end = double(height) / (double(height) + 1.0);
}

void ProgressBoard::update(int32_t slot, Stage stage, double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  const bool changed = job.stage != stage;
  job.stage = stage;
  job.fraction = stage == Stage::reading ? READ_END * fraction : PASS_END + (1.0 - PASS_END) * fraction;
  draw(changed);
}

void ProgressBoard::update_pass(int32_t slot, double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  // The last report of growth equals growth_end, so the strict comparison still counts it as
  // growth.
  const Stage stage = fraction > job.growth_end ? Stage::fill : Stage::growth;
  // The first report of a stage is always drawn, so it shows even on a fast file.
  const bool changed = job.stage != stage;
  job.stage = stage;
  // Half of the pass gives 0.35 + 0.25 * 0.5 = 0.475 of the file.
  job.fraction = READ_END + (PASS_END - READ_END) * fraction;
  draw(changed);
}

void ProgressBoard::finish(int32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  // An inactive job drops out of draw()'s sum, so the full weight added next is not counted on top
  // of its fraction.
  job.active = false;
  done_weight_ += weights_[size_t(job.file)];
  ++done_;
  draw(true);
}

void ProgressBoard::message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  draw(true);
}

void ProgressBoard::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
}

void ProgressBoard::erase() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

void ProgressBoard::draw(bool force) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // A forced draw, or one after erase(), skips the limit of one redraw per 100 ms.
  if (!force && shown_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;

  double sum = done_weight_;
  int32_t counts[4] = {0, 0, 0, 0};
  const Job* single = nullptr;
  for (const Job& job : jobs_) {
    if (!job.active) continue;
    sum += job.fraction * weights_[size_t(job.file)];
    ++counts[int(job.stage)];
    single = &job;
  }
  // The cap keeps rounding in the sum from pushing `filled` past BAR, where BAR - filled would
  // turn into a huge size_t.
  const double overall = total_ > 0 ? std::min(1.0, sum / total_) : 1.0;
  const int32_t files = int32_t(weights_.size());
  std::string stages;
  if (files == 1 && single != nullptr) {
    stages = single->name + ": " + stage_name(single->stage);
  } else {
    stages = std::to_string(done_) + "/" + std::to_string(files) + " files";
    // Indexed by the value of Stage, so the order must follow the enum.
    static const char* const LABELS[4] = {"reading", "growing", "filling", "writing"};
    for (int s = 0; s < 4; ++s)
      if (counts[s]) stages += ", " + std::to_string(counts[s]) + " " + LABELS[s];
  }
  constexpr int BAR = 30;
  const int filled = int(overall * BAR);
  std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(BAR - filled), '-') + "]";
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%% ", int(overall * 100.0));
  line += percent + stages;
  // One column stays free so that the line never wraps: \r returns only to the start of the
  // current row.
  const size_t width = size_t(terminal_width() - 1);
  if (line.size() > width) line.resize(width);
  // Overwrites the old line and then clears what a longer one left behind.
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}
