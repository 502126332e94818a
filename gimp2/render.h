// The GIMP 2.10 filter driver.
#pragma once

#include <libgimp/gimp.h>

#include <cstdint>

#include "gimp2/transfer.h"

// The threads a pass may use: the machine's cores. The memory check asks for the
// estimate at this same count.
int32_t render_threads();

// Loads the drawable, paints the mosaic over the grid it was read into with the process
// generator and GIMP's progress bar, and adds the result as the layer "shardweave" right
// above the drawable in `image`. The caller keeps the drawable handle, an RGB or RGBA
// layer of `image`.
// std::bad_alloc passes through, before any layer exists.
LayerResult render_mosaic(GimpDrawable* drawable, int32_t image, int32_t nb_cell, int32_t min_size);
