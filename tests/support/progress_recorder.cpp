#include "tests/support/progress_recorder.h"
