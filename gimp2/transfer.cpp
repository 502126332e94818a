// Transfers between a PixelGrid and GIMP drawables through the drawable's tiles, and
// the creation of the output layer.
#include "gimp2/transfer.h"

#include <algorithm>

#include "engine/mosaic.h"
#include "engine/parallel.h"
#include "gimp2/render.h"

namespace {

// Calls copy(grid pixel, pixel bytes) for every pixel of the drawable's own or shadow
// tiles. A tile being written is made in the plug-in rather than fetched from GIMP, as
// every byte of it is written; each is handed back to GIMP as soon as it is done, and
// none is kept in libgimp's tile cache, which would hold the whole drawable for nothing.
// Tiles are visited down each column of tiles, and pixels column by column inside a
// tile: the grid keeps a column's records side by side, so each tile reads on where the
// one above it stopped.
template <typename Grid, typename Copy>
void for_each_tile(GimpDrawable* drawable, bool shadow, bool write, Grid& grid, Copy copy) {
  gimp_tile_cache_ntiles(0);
  const int tile_width = int(gimp_tile_width()), tile_height = int(gimp_tile_height());
  for (int col = 0; col < int(drawable->ntile_cols); ++col)
    for (int row = 0; row < int(drawable->ntile_rows); ++row) {
      GimpTile* tile = gimp_drawable_get_tile(drawable, shadow, row, col);
      if (write)
        gimp_tile_ref_zero(tile);
      else
        gimp_tile_ref(tile);
      const int x0 = col * tile_width, y0 = row * tile_height;
      const int w = int(tile->ewidth), h = int(tile->eheight), bpp = int(tile->bpp);
      const ptrdiff_t stride = ptrdiff_t(w) * bpp;
      for (int j = 0; j < w; ++j) {
        auto* const column = grid.columns[x0 + j] + y0;
        guchar* bytes = tile->data + ptrdiff_t(j) * bpp;
        for (int i = 0; i < h; ++i, bytes += stride) copy(column[i], bytes);
      }
      gimp_tile_unref(tile, write);
    }
}

// A large grid's pages come fresh from the system, and the first touch of each costs
// the kernel a page of zeros: more than copying the drawable into it. Touched here by
// all cores at once, before the tiles arrive one by one on a single thread.
void touch_pages(PixelGrid& grid) {
  const size_t count = size_t(grid.width) * size_t(grid.height);
  if (int64_t(count) < MOSAIC_SHARED_PIXELS) return;
  constexpr size_t PER_PAGE = 4096 / sizeof(Pixel);
  Pixel* const first = grid.columns[0];  // the records lie column after column in one block
  const int32_t shares = render_threads();
  run_shares(shares, [&](int32_t t) {
    const size_t begin = count * size_t(t) / size_t(shares), end = count * size_t(t + 1) / size_t(shares);
    for (size_t i = begin - begin % PER_PAGE; i < end; i += PER_PAGE)
      if (i >= begin) first[i] = Pixel{};
  });
}

}  // namespace

void load(PixelGrid& grid, GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable->drawable_id);
  const int32_t h = gimp_drawable_height(drawable->drawable_id);
  const int32_t w = gimp_drawable_width(drawable->drawable_id);
  grid.allocate(w, h);  // every record is written below
  touch_pages(grid);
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
  store(grid, drawable);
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
