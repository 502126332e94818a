// The leanest transfer this benchmark knows for a GIMP 2.10 plug-in: the drawable's tiles
// read one by one straight into an RGBA buffer, then the new layer's shadow tiles made
// in the plug-in (nothing fetched for them, as every byte is written) and each handed to
// GIMP as soon as it is full, merged and updated. No pixel-region bookkeeping and no
// tile cache; the buffer's fresh pages are touched by all cores before the tiles come,
// as the filter touches its grid. gimp_bench.sh sets the filter's time against it and against bare_transfer,
// the plain pixel-region version.
#include <libgimp/gimp.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr char PROCEDURE[] = "plug_in_shardweave_lean_transfer";

gchar* text(const char* s) { return const_cast<gchar*>(s); }

const GimpParamDef param_defs[] = {
    {GIMP_PDB_INT32, text("run_mode"), text("Interactive, non-interactive")},
    {GIMP_PDB_IMAGE, text("image"), text("Input image")},
    {GIMP_PDB_DRAWABLE, text("drawable"), text("Input drawable")},
};

void query() {
  gimp_install_procedure(PROCEDURE, "Copies a drawable into a new layer, tile by tile",
                         "Benchmark floor", "Shardweave", "Shardweave", "2026", nullptr, "RGB*",
                         GIMP_PLUGIN, G_N_ELEMENTS(param_defs), 0, param_defs, nullptr);
}

// Calls copy(tile, x, y) for every tile of the drawable, x and y its origin, with the
// tile referenced: fetched from GIMP, or made empty when `fresh`.
template <typename Copy>
void for_each_tile(GimpDrawable* drawable, bool shadow, bool fresh, bool dirty, Copy copy) {
  const int tw = int(gimp_tile_width()), th = int(gimp_tile_height());
  for (int row = 0; row < int(drawable->ntile_rows); ++row)
    for (int col = 0; col < int(drawable->ntile_cols); ++col) {
      GimpTile* tile = gimp_drawable_get_tile(drawable, shadow, row, col);
      if (fresh)
        gimp_tile_ref_zero(tile);
      else
        gimp_tile_ref(tile);
      copy(*tile, col * tw, row * th);
      gimp_tile_unref(tile, dirty);
    }
}

GimpParam reply_values[1];

void run(const gchar*, gint, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
  // Every tile is sent on as soon as it is released, none kept.
  gimp_tile_cache_ntiles(0);
  const gint32 image = param[1].data.d_image;
  GimpDrawable* source = gimp_drawable_get(param[2].data.d_drawable);
  const int width = int(source->width), height = int(source->height);
  const size_t row_bytes = size_t(width) * 4;
  const size_t bytes = row_bytes * size_t(height);
  // On 2 MiB pages where the system allows, as the filter's grid is.
  constexpr size_t HUGE = size_t{2} << 20;
  const size_t rounded = (bytes + HUGE - 1) / HUGE * HUGE;
  std::unique_ptr<guchar, decltype(&std::free)> block(static_cast<guchar*>(std::aligned_alloc(HUGE, rounded)),
                                                      &std::free);
  madvise(block.get(), rounded, MADV_HUGEPAGE);
  guchar* const rgba = block.get();
  {
    const unsigned shares = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> touching;
    for (unsigned t = 0; t < shares; ++t)
      touching.emplace_back([&, t] {
        for (size_t i = bytes * t / shares / 4096 * 4096; i < bytes * (t + 1) / shares; i += 4096) rgba[i] = 0;
      });
    for (std::thread& thread : touching) thread.join();
  }
  const bool alpha = source->bpp == 4;
  for_each_tile(source, false, false, false, [&](const GimpTile& tile, int x, int y) {
    for (guint i = 0; i < tile.eheight; ++i) {
      const guchar* in = tile.data + size_t(i) * tile.ewidth * tile.bpp;
      guchar* out = &rgba[(size_t(y) + i) * row_bytes + size_t(x) * 4];
      if (alpha) {
        std::memcpy(out, in, size_t(tile.ewidth) * 4);
      } else {
        for (guint j = 0; j < tile.ewidth; ++j, in += 3, out += 4)
          out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255;
      }
    }
  });
  gimp_drawable_detach(source);

  const gint32 layer =
      gimp_layer_new(image, "transfer", width, height, GIMP_RGBA_IMAGE, 100.0, GIMP_NORMAL_MODE);
  gimp_image_add_layer(image, layer, -1);
  GimpDrawable* target = gimp_drawable_get(layer);
  for_each_tile(target, true, true, true, [&](GimpTile& tile, int x, int y) {
    for (guint i = 0; i < tile.eheight; ++i)
      std::memcpy(tile.data + size_t(i) * tile.ewidth * 4, &rgba[(size_t(y) + i) * row_bytes + size_t(x) * 4],
                  size_t(tile.ewidth) * 4);
  });
  gimp_drawable_flush(target);
  gimp_drawable_merge_shadow(target->drawable_id, FALSE);
  gimp_drawable_update(target->drawable_id, 0, 0, width, height);
  gimp_displays_flush();
  gimp_drawable_detach(target);

  reply_values[0].type = GIMP_PDB_STATUS;
  reply_values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 1;
  *return_vals = reply_values;
}

}  // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
