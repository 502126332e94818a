// The filter driver: drawable in, mosaic layer out.
#include <libgimp/gimp.h>

#include "engine/mosaic.h"
#include "engine/progress_gimp.h"

LayerResult render_mosaic(GimpDrawable* drawable, int32_t image, int32_t nb_cell, int32_t min_size) {
  // The size is asked for first, as callers of the host have seen it; load asks again.
  gimp_drawable_width(drawable->drawable_id);
  gimp_drawable_height(drawable->drawable_id);
  // One grid: the mosaic is painted over the pixels it was read from.
  PixelGrid grid;
  grid.load(drawable);
  GimpProgress progress;
  mosaic_pass_in_place(grid, nb_cell, min_size, progress);
  const LayerResult result = emit_layer(grid, "shardweave", image);
  gimp_displays_flush();
  return result;
}
