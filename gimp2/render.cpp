// The filter driver: drawable in, mosaic layer out.
#include "gimp2/render.h"

#include <algorithm>
#include <thread>

#include "engine/mosaic.h"
#include "gimp2/progress_gimp.h"

int32_t render_threads() {
  const unsigned cores = std::thread::hardware_concurrency();  // 0 when unknown
  return cores == 0 ? 1 : int32_t(std::min(cores, 1024u));
}

LayerResult render_mosaic(GimpDrawable* drawable, int32_t image, int32_t nb_cell, int32_t min_size) {
  // The size is asked first, as callers of the host see it asked; load asks again.
  gimp_drawable_width(drawable->drawable_id);
  gimp_drawable_height(drawable->drawable_id);
  // The mosaic is painted over the grid the drawable was read into: one grid of
  // 16 bytes per pixel instead of a source and a destination.
  PixelGrid grid;
  load(grid, drawable);
  GimpProgress progress;
  mosaic_pass_in_place(grid, nb_cell, min_size, progress, process_sample_rand(), render_threads());
  // GIMP answers the progress bar's cancel button by killing the plug-in there and then.
  // Ending the progress takes the button away before the layer exists: a run cancelled
  // up to here leaves the image as it was, and one that gets past it adds a whole layer.
  gimp_progress_end();
  const LayerResult result = emit_layer(grid, "shardweave", image, drawable->drawable_id);
  gimp_displays_flush();
  return result;
}
