// Transfers between GIMP 3 drawables and interleaved buffers in the drawable's own
// format, and the creation of the output layer.
#pragma once

#include <libgimp/gimp.h>

#include <cstddef>

#include "engine/mosaic.h"

// How a drawable's pixels lie in memory, and what its mosaic layer's pixels add.
struct PixelLayout {
  const Babl* format = nullptr;  // the drawable's own: read without any conversion
  size_t pixel_bytes = 0;
  size_t layer_pixel_bytes = 0;  // the same channels with alpha
  // An opaque alpha in the channels' own type, appended to each pixel of a source that
  // has none; layer_pixel_bytes - pixel_bytes of it are used.
  unsigned char opaque_alpha[8] = {};
  bool grey = false;
};

// The layout of `drawable`, or false when its channels are of a type this face does
// not know (every format GIMP 3 gives a layer is known).
bool pixel_layout(GimpDrawable* drawable, PixelLayout& layout);

// Reads the whole drawable into `pixels`, a buffer of its size in layout.format.
void read_pixels(GimpDrawable* drawable, const PixelLayout& layout, const ImageBuffer& pixels);

// Adds `pixels` (layout.layer_pixel_bytes each) to `image` as the layer `name`,
// directly above `source` in its group, at its offsets, in one undo step, written
// through the shadow so that a selection clips it. On failure nothing is left in the
// image, *error says why and the result is null.
GimpLayer* emit_layer(GimpImage* image, GimpDrawable* source, const char* name,
                      const PixelLayout& layout, const ImageBuffer& pixels, GError** error);
