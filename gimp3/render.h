// The GIMP 3 filter driver.
#pragma once

#include <libgimp/gimp.h>

#include <cstddef>
#include <cstdint>

#include "gimp3/transfer.h"

// Heap bytes that render_mosaic takes for a W x H drawable of this layout; saturates.
size_t render_memory_need(int32_t W, int32_t H, int32_t nb_cell, const PixelLayout& layout);

// Reads the drawable in its own format, paints the mosaic with a generator of its own
// and GIMP's progress bar, and adds it as the layer "shardweave" (emit_layer). The image
// is not touched before the pass is over, so a progress cancelled by the user, which
// ends this process, leaves it as it was. nb_cell at least 1; W * (H + 1) fits 32 bits.
// std::bad_alloc passes through, before any layer exists.
GimpLayer* render_mosaic(GimpImage* image, GimpDrawable* drawable, const PixelLayout& layout,
                         int32_t nb_cell, int32_t min_size, GError** error);
