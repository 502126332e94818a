// The mosaic pass's only way out: progress text and fractions. The plug-in forwards
// them to GIMP's progress bar; tests record them.
#pragma once

class ProgressSink {
public:
  virtual void init(const char* text) = 0;
  virtual void update(double fraction) = 0;

protected:
  ~ProgressSink() = default;
};

// Swallows every report.
class NullProgress final : public ProgressSink {
public:
  void init(const char*) override {}
  void update(double) override {}
};
