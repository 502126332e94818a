// A plug-in that does only what the filter must do around its pass: read the drawable
// through a pixel region into memory, then create an RGBA layer and write the bytes into
// its shadow tiles, merge and update it. Its time is the floor for any filter of this
// kind, and gimp_bench.sh sets the filter's time against it.
#include <libgimp/gimp.h>

#include <vector>

namespace {

constexpr char PROCEDURE[] = "plug_in_shardweave_bare_transfer";

gchar* text(const char* s) { return const_cast<gchar*>(s); }

const GimpParamDef param_defs[] = {
    {GIMP_PDB_INT32, text("run_mode"), text("Interactive, non-interactive")},
    {GIMP_PDB_IMAGE, text("image"), text("Input image")},
    {GIMP_PDB_DRAWABLE, text("drawable"), text("Input drawable")},
};

void query() {
  gimp_install_procedure(PROCEDURE, "Copies a drawable into a new layer", "Benchmark floor",
                         "Shardweave", "Shardweave", "2026", nullptr, "RGB*", GIMP_PLUGIN,
                         G_N_ELEMENTS(param_defs), 0, param_defs, nullptr);
}

// Calls copy(pixel bytes, offset of that pixel in the RGBA buffer) portion by portion.
template <typename Copy>
void for_each_pixel(GimpPixelRgn& region, int width, Copy copy) {
  for (gpointer iter = gimp_pixel_rgns_register(1, &region); iter != nullptr;
       iter = gimp_pixel_rgns_process(iter)) {
    for (int i = 0; i < int(region.h); ++i) {
      guchar* row = region.data + ptrdiff_t(i) * region.rowstride;
      const size_t start = (size_t(region.y) + size_t(i)) * size_t(width) + size_t(region.x);
      for (int j = 0; j < int(region.w); ++j) copy(row + ptrdiff_t(j) * region.bpp, (start + size_t(j)) * 4);
    }
  }
}

GimpParam reply_values[1];

void run(const gchar*, gint, const GimpParam* param, gint* nreturn_vals, GimpParam** return_vals) {
  const gint32 image = param[1].data.d_image;
  GimpDrawable* source = gimp_drawable_get(param[2].data.d_drawable);
  const int width = int(source->width), height = int(source->height);
  const bool alpha = gimp_drawable_has_alpha(source->drawable_id);
  std::vector<guchar> rgba(size_t(width) * size_t(height) * 4);
  GimpPixelRgn in;
  gimp_pixel_rgn_init(&in, source, 0, 0, width, height, FALSE, FALSE);
  for_each_pixel(in, width, [&](const guchar* p, size_t at) {
    rgba[at] = p[0], rgba[at + 1] = p[1], rgba[at + 2] = p[2], rgba[at + 3] = alpha ? p[3] : 255;
  });
  gimp_drawable_detach(source);

  const gint32 layer =
      gimp_layer_new(image, "transfer", width, height, GIMP_RGBA_IMAGE, 100.0, GIMP_NORMAL_MODE);
  gimp_image_add_layer(image, layer, -1);
  GimpDrawable* target = gimp_drawable_get(layer);
  GimpPixelRgn out;
  gimp_pixel_rgn_init(&out, target, 0, 0, width, height, TRUE, TRUE);
  for_each_pixel(out, width, [&](guchar* p, size_t at) {
    p[0] = rgba[at], p[1] = rgba[at + 1], p[2] = rgba[at + 2], p[3] = rgba[at + 3];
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
