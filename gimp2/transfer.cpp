// Transfers between a PixelGrid and GIMP drawables through the drawable's tiles, and
// the creation of the output layer.
#include "gimp2/transfer.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/mosaic.h"
#include "engine/parallel.h"
#include "gimp2/render.h"

namespace {

// A pause while another thread gets on: the core is left to GIMP or the thread waited for.
inline void wait_a_little() {
#ifdef __SSE2__
  _mm_pause();
#endif
  std::this_thread::yield();
}

// Tiles in flight at once: taken from GIMP and not yet copied, or copied and not yet
// handed back. A few dozen keep the copying threads fed, and libgimp's heap reuses the
// room of the tiles handed back for the next ones.
constexpr int WINDOW = 64;
// Threads that copy beside the one that speaks to GIMP: the copy runs several times
// faster than the tiles' round trips to GIMP, and threads waiting for tiles take cores
// from GIMP, which serves them.
constexpr int32_t COPY_HELPERS = 3;

// Calls copy(grid pixel, pixel bytes) for every pixel of the drawable's own or shadow
// tiles. A tile being written is made in the plug-in rather than fetched from GIMP, as
// every byte of it is written, and none is kept in libgimp's tile cache, which would
// hold the whole drawable for nothing.
// Only the calling thread speaks to GIMP: it takes tiles one after the other, and hands
// each back as soon as it has been copied, while on a large drawable a few other threads
// copy the tiles taken (and first touch the grid's fresh pages, which costs about as
// much as the copy). Pixels go column by column inside a tile and tiles down each
// column of tiles: the grid keeps a column's records side by side.
template <typename Grid, typename Copy>
void for_each_tile(GimpDrawable* drawable, bool shadow, bool write, Grid& grid, Copy copy) {
  gimp_tile_cache_ntiles(0);
  const int tile_width = int(gimp_tile_width()), tile_height = int(gimp_tile_height());
  const int rows = int(drawable->ntile_rows), total = int(drawable->ntile_cols) * rows;
  const int32_t threads =
      int64_t{grid.width} * grid.height >= MOSAIC_SHARED_PIXELS ? std::min(render_threads(), 1 + COPY_HELPERS) : 1;
  // Made up front: nothing below allocates or throws, so every tile taken is released.
  std::vector<GimpTile*> tiles(size_t(std::max(total, 0)));
  std::unique_ptr<std::atomic<bool>[]> copied(new std::atomic<bool>[tiles.size()]);
  for (size_t k = 0; k < tiles.size(); ++k) copied[k].store(false, std::memory_order_relaxed);
  std::atomic<int> taken{0};  // tiles 0 .. taken - 1 are there to be copied
  std::atomic<int> next{0};   // the next tile to copy
  const auto copy_tile = [&](int k) {
    const GimpTile& tile = *tiles[size_t(k)];
    const int x0 = k / rows * tile_width, y0 = k % rows * tile_height;
    const int w = int(tile.ewidth), h = int(tile.eheight), bpp = int(tile.bpp);
    const ptrdiff_t stride = ptrdiff_t(w) * bpp;
    for (int j = 0; j < w; ++j) {
      auto* const column = grid.columns[x0 + j] + y0;
      guchar* bytes = tile.data + ptrdiff_t(j) * bpp;
      for (int i = 0; i < h; ++i, bytes += stride) copy(column[i], bytes);
    }
    copied[size_t(k)].store(true, std::memory_order_release);
  };
  // Copies the next tile taken, if there is one no thread has claimed yet.
  const auto copy_one = [&]() {
    int k = next.load(std::memory_order_relaxed);
    if (k >= taken.load(std::memory_order_acquire) ||
        !next.compare_exchange_strong(k, k + 1, std::memory_order_relaxed))
      return false;
    copy_tile(k);
    return true;
  };
  const auto speak_to_gimp = [&]() {
    int given = 0, held = 0;  // tiles handed back, tiles taken
    while (given < total) {
      for (; given < held && copied[size_t(given)].load(std::memory_order_acquire); ++given)
        gimp_tile_unref(tiles[size_t(given)], write);
      if (held < total && held - given < WINDOW) {
        GimpTile* tile = gimp_drawable_get_tile(drawable, shadow, held % rows, held / rows);
        if (write)
          gimp_tile_ref_zero(tile);
        else
          gimp_tile_ref(tile);
        tiles[size_t(held)] = tile;
        taken.store(++held, std::memory_order_release);
      } else if (!copy_one()) {
        wait_a_little();
      }
    }
  };
  if (threads <= 1) return speak_to_gimp();
  run_shares(threads, [&](int32_t t) {
    if (t == 0) return speak_to_gimp();
    while (next.load(std::memory_order_relaxed) < total)
      if (!copy_one()) wait_a_little();
  });
}

}  // namespace

void load(PixelGrid& grid, GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable->drawable_id);
  const int32_t h = gimp_drawable_height(drawable->drawable_id);
  const int32_t w = gimp_drawable_width(drawable->drawable_id);
  grid.allocate(w, h);  // every record is written below
  for_each_tile(drawable, false, false, grid, [alpha](Pixel& p, const guchar* bytes) {
    p.r = bytes[0];
    p.g = bytes[1];
    p.b = bytes[2];
    p.a = alpha ? bytes[3] : 255;
  });
}

void store(const PixelGrid& grid, GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable->drawable_id);
  // Channels are cut to their low 8 bits, not clamped.
  for_each_tile(drawable, true, true, grid, [alpha](const Pixel& p, guchar* bytes) {
    bytes[0] = guchar(p.r);
    bytes[1] = guchar(p.g);
    bytes[2] = guchar(p.b);
    if (alpha) bytes[3] = guchar(p.a);
  });
}

LayerResult emit_layer(const PixelGrid& grid, const char* name, int32_t image, int32_t source) {
  const gint32 layer =
      gimp_layer_new(image, name, grid.width, grid.height, GIMP_RGBA_IMAGE, 100.0, GIMP_NORMAL_MODE);
  if (layer == -1) return LayerResult::not_created;
  // The mosaic covers its source: same offsets, same group, and the source's place in
  // it, which moves the source one down. Over a floating selection GIMP puts it right
  // below instead, since the floating selection stays on top.
  gint offset_x = 0, offset_y = 0;
  gimp_drawable_offsets(source, &offset_x, &offset_y);
  const gint32 parent = gimp_item_get_parent(source);
  const gint position = gimp_image_get_item_position(image, source);
  if (!gimp_layer_set_offsets(layer, offset_x, offset_y) ||
      !gimp_image_insert_layer(image, layer, parent > 0 ? parent : 0, position < 0 ? 0 : position)) {
    gimp_item_delete(layer);  // belongs to no image, so nothing else would free it
    return LayerResult::not_added;
  }
  GimpDrawable* drawable = gimp_drawable_get(layer);
  if (drawable == nullptr) {
    gimp_image_remove_layer(image, layer);
    return LayerResult::not_written;
  }
  try {
    store(grid, drawable);  // its tables of tiles may find no memory
  } catch (...) {
    gimp_drawable_detach(drawable);
    gimp_image_remove_layer(image, layer);
    throw;
  }
  gimp_drawable_flush(drawable);
  if (!gimp_drawable_merge_shadow(drawable->drawable_id, FALSE)) {
    // An empty layer in the image would pass for the result.
    gimp_drawable_detach(drawable);
    gimp_image_remove_layer(image, layer);
    return LayerResult::not_written;
  }
  gimp_drawable_update(drawable->drawable_id, 0, 0, grid.width, grid.height);
  gimp_displays_flush();
  gimp_drawable_detach(drawable);
  return LayerResult::added;
}
