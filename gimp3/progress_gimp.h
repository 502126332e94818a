// ProgressSink forwarded to GIMP 3's progress bar.
#pragma once

#include "engine/progress.h"

class GimpProgress final : public ProgressSink {
public:
  void init(const char* text) override;
  void update(double fraction) override;
};
