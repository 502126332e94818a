// Transfers between a PixelGrid and GIMP drawables through pixel regions, and the
// creation of the output layer.
#include "gimp2/transfer.h"

namespace {

// Calls copy(grid pixel, pixel bytes) for every pixel of the region, portion by portion.
// Column by column inside a portion: the grid's records of a column lie side by side,
// while the portion is a small tile whichever way it is walked.
template <typename Grid, typename Copy>
void for_each_portion(GimpPixelRgn& region, Grid& grid, Copy copy) {
  for (gpointer iter = gimp_pixel_rgns_register(1, &region); iter != nullptr;
       iter = gimp_pixel_rgns_process(iter)) {
    const int x0 = int(region.x), y0 = int(region.y);
    const int w = int(region.w), h = int(region.h), bpp = int(region.bpp);
    const ptrdiff_t stride = ptrdiff_t(region.rowstride);
    for (int j = 0; j < w; ++j) {
      auto* const column = grid.columns[x0 + j] + y0;
      guchar* bytes = region.data + ptrdiff_t(j) * bpp;
      for (int i = 0; i < h; ++i, bytes += stride) copy(column[i], bytes);
    }
  }
}

}  // namespace

void load(PixelGrid& grid, GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable->drawable_id);
  const int32_t h = gimp_drawable_height(drawable->drawable_id);
  const int32_t w = gimp_drawable_width(drawable->drawable_id);
  grid.allocate(w, h);  // every record is written below
  GimpPixelRgn region;
  gimp_pixel_rgn_init(&region, drawable, 0, 0, grid.width, grid.height, FALSE, FALSE);
  for_each_portion(region, grid, [alpha](Pixel& p, const guchar* bytes) {
    p.r = bytes[0];
    p.g = bytes[1];
    p.b = bytes[2];
    p.a = alpha ? bytes[3] : 255;
  });
}

void store(const PixelGrid& grid, GimpDrawable* drawable) {
  const bool alpha = gimp_drawable_has_alpha(drawable->drawable_id);
  GimpPixelRgn region;
  gimp_pixel_rgn_init(&region, drawable, 0, 0, grid.width, grid.height, TRUE, TRUE);
  // Channels are cut to their low 8 bits, not clamped.
  for_each_portion(region, grid, [alpha](const Pixel& p, guchar* bytes) {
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
