// Transfers between a PixelGrid and GIMP drawables through the drawable's tiles, and
// the creation of the output layer.
#include "gimp2/transfer.h"

#include <algorithm>
#include <vector>

#include "engine/mosaic.h"
#include "engine/parallel.h"
#include "gimp2/render.h"

namespace {

// Tiles taken in one batch: about 16 MiB of RGBA tiles of 64 x 64.
constexpr int BATCH_TILES = 1024;

// Calls copy(grid pixel, pixel bytes) for every pixel of the drawable's own or shadow
// tiles. A tile being written is made in the plug-in rather than fetched from GIMP, as
// every byte of it is written, and none is kept in libgimp's tile cache, which would
// hold the whole drawable for nothing.
// Tiles go to and from GIMP one by one, while copying them from or into the grid, and
// the first touch of the grid's fresh pages, costs about as much again. So tiles are
// taken a batch of tile columns at a time, and on a large drawable the other cores copy
// one batch while this thread, the only one that speaks to GIMP, hands back the batch
// before and takes the next. Pixels go column by column inside a tile and tiles down
// each column of tiles: the grid keeps a column's records side by side.
template <typename Grid, typename Copy>
void for_each_tile(GimpDrawable* drawable, bool shadow, bool write, Grid& grid, Copy copy) {
  gimp_tile_cache_ntiles(0);
  const int tile_width = int(gimp_tile_width()), tile_height = int(gimp_tile_height());
  const int cols = int(drawable->ntile_cols), rows = std::max(int(drawable->ntile_rows), 1);
  const int32_t threads =
      int64_t{grid.width} * grid.height >= MOSAIC_SHARED_PIXELS ? render_threads() : 1;
  const int per_batch = std::max(1, BATCH_TILES / rows);
  const int batches = (cols + per_batch - 1) / per_batch;
  const size_t room = size_t(std::min(per_batch, cols)) * size_t(rows);
  // Reserved up front: nothing below allocates or throws, so every tile taken is released.
  std::vector<GimpTile*> done, current, next;
  done.reserve(room), current.reserve(room), next.reserve(room);
  const auto take = [&](int batch, std::vector<GimpTile*>& into) {
    for (int col = batch * per_batch; col < std::min(cols, (batch + 1) * per_batch); ++col)
      for (int row = 0; row < int(drawable->ntile_rows); ++row) {
        GimpTile* tile = gimp_drawable_get_tile(drawable, shadow, row, col);
        if (write)
          gimp_tile_ref_zero(tile);
        else
          gimp_tile_ref(tile);
        into.push_back(tile);
      }
  };
  const auto give_back = [&](std::vector<GimpTile*>& tiles) {
    for (GimpTile* tile : tiles) gimp_tile_unref(tile, write);
    tiles.clear();
  };
  const auto copy_tiles = [&](int batch, size_t from, size_t step) {
    for (size_t k = from; k < current.size(); k += step) {
      const GimpTile& tile = *current[k];
      const int x0 = (batch * per_batch + int(k) / rows) * tile_width, y0 = int(k) % rows * tile_height;
      const int w = int(tile.ewidth), h = int(tile.eheight), bpp = int(tile.bpp);
      const ptrdiff_t stride = ptrdiff_t(w) * bpp;
      for (int j = 0; j < w; ++j) {
        auto* const column = grid.columns[x0 + j] + y0;
        guchar* bytes = tile.data + ptrdiff_t(j) * bpp;
        for (int i = 0; i < h; ++i, bytes += stride) copy(column[i], bytes);
      }
    }
  };
  if (batches > 0) take(0, current);
  for (int batch = 0; batch < batches; ++batch) {
    const bool more = batch + 1 < batches;
    if (threads <= 1) {
      copy_tiles(batch, 0, 1);
      give_back(current);
      if (more) take(batch + 1, current);
      continue;
    }
    run_shares(threads, [&](int32_t t) {
      if (t > 0) return copy_tiles(batch, size_t(t - 1), size_t(threads - 1));
      give_back(done);
      if (more) take(batch + 1, next);
    });
    done.swap(current);
    current.swap(next);
  }
  give_back(done);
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
