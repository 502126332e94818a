#include "cli/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

namespace {

int terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

}  // namespace

ProgressBoard::ProgressBoard(bool enabled, int32_t files, int32_t jobs)
    : enabled_(enabled), files_(files), jobs_(size_t(jobs)) {}

void ProgressBoard::start(int32_t slot, const std::string& name, int32_t height) {
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  job.active = true;
  job.name = name;
  job.growth_end = double(height) / (double(height) + 1.0);
  job.fraction = 0.0;
  draw(true);
}

void ProgressBoard::update(int32_t slot, double fraction) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  Job& job = jobs_[size_t(slot)];
  // The first report of the fill is always drawn, so the stage shows even on a fast file.
  const bool fill_starts = job.fraction <= job.growth_end && fraction > job.growth_end;
  job.fraction = fraction;
  draw(fill_starts);
}

void ProgressBoard::finish(int32_t slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  jobs_[size_t(slot)].active = false;
  ++done_;
  draw(true);
}

void ProgressBoard::message(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  erase();
  std::fprintf(stderr, "%s\n", line.c_str());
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
  if (!force && shown_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
  last_draw_ = now;

  double total = done_;
  int32_t growing = 0, filling = 0;
  const Job* single = nullptr;
  for (const Job& job : jobs_) {
    if (!job.active) continue;
    total += job.fraction;
    (job.fraction > job.growth_end ? filling : growing) += 1;
    single = &job;
  }
  const double overall = files_ > 0 ? total / files_ : 1.0;
  std::string stages;
  if (files_ == 1 && single != nullptr) {
    stages = single->name + (filling ? ": fill" : ": growth");
  } else {
    stages = std::to_string(done_) + "/" + std::to_string(files_) + " files";
    if (growing) stages += ", " + std::to_string(growing) + " growing";
    if (filling) stages += ", " + std::to_string(filling) + " filling";
  }
  constexpr int BAR = 30;
  const int filled = int(overall * BAR);
  std::string line = "[" + std::string(size_t(filled), '#') + std::string(size_t(BAR - filled), '-') + "]";
  char percent[8];
  std::snprintf(percent, sizeof percent, " %3d%% ", int(overall * 100.0));
  line += percent + stages;
  const size_t width = size_t(terminal_width() - 1);
  if (line.size() > width) line.resize(width);
  std::fprintf(stderr, "\r%s\033[K", line.c_str());
  std::fflush(stderr);
  shown_ = true;
}
