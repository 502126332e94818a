// The filter driver: drawable in, mosaic layer out.
#include <libgimp/gimp.h>

#include "engine/mosaic.h"
#include "engine/progress_gimp.h"

LayerResult render_mosaic(GimpDrawable* drawable, int32_t image, int32_t nb_cell, int32_t min_size) {
  const int32_t W = gimp_drawable_width(drawable->drawable_id);
  const int32_t H = gimp_drawable_height(drawable->drawable_id);
  // The destination is declared second, so it is released first, also when unwinding.
  PixelGrid source;
  PixelGrid destination;
  source.load(drawable);
  destination.allocate(W, H);  // the pass writes every record
  GimpProgress progress;
  mosaic_pass(source, destination, nb_cell, min_size, progress);
  const LayerResult result = emit_layer(destination, "shardweave", image);
  gimp_displays_flush();
  return result;
}
