// Registration of the procedure and the run callback: checks what it was given, settles
// the values by run mode, checks the called name, renders and replies with a status,
// and with a message where the failure needs explaining.
#include <libgimp/gimp.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <exception>
#include <new>

#include "engine/available_memory.h"
#include "engine/bound.h"
#include "engine/memory.h"
#include "gimp2/plugin.h"
#include "gimp2/render.h"

namespace {

struct DetachDrawable {
  void operator()(GimpDrawable* d) const { gimp_drawable_detach(d); }
};
using DrawableHandle = std::unique_ptr<GimpDrawable, DetachDrawable>;

// libgimp's parameter definitions take non-const strings.
gchar* text(const char* s) { return const_cast<gchar*>(s); }

const GimpParamDef param_defs[] = {
    {GIMP_PDB_INT32, text("run_mode"), text("Interactive, non-interactive")},
    {GIMP_PDB_IMAGE, text("image"), text("Input image")},
    {GIMP_PDB_DRAWABLE, text("drawable"), text("Input drawable")},
    {GIMP_PDB_INT32, text("nb_cell"), text("Number of cells")},
    {GIMP_PDB_INT32, text("min_size"), text("Minimum number of points in each cell")},
};

constexpr char HELP[] =
    "The Shardweave filter does:\n"
    "1 - select random point from bitmap image\n"
    "2 - computing the Voronoi diagram\n"
    "3 - filling each cell with corresponding sample's color";

constexpr char AUTHOR[] = "Belvoq";

void query() {
  gimp_install_procedure(PROCEDURE_NAME, "Shardweave filter", HELP, AUTHOR, AUTHOR, "31/03/2005",
                         "<Image>/Filters/Blur/_Shardweave...", "RGB*", GIMP_PLUGIN,
                         G_N_ELEMENTS(param_defs), 0, param_defs, nullptr);
}

// Read by libgimp after run() has returned: the status, then the message if there is one.
GimpParam reply_values[2];
char message[512];

struct Outcome {
  GimpPDBStatusType status;
  bool explained;  // `message` tells the user why
};

Outcome plain(GimpPDBStatusType status) { return {status, false}; }

G_GNUC_PRINTF(2, 3) Outcome explain(GimpPDBStatusType status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  return {status, true};
}

// What a drawable that is not RGB is, in the user's words. A layer mask is a channel too.
const char* non_rgb_kind(gint32 id) {
  if (gimp_item_is_layer_mask(id)) return "a layer mask";
  if (gimp_item_is_channel(id)) return "a channel";
  if (gimp_drawable_is_indexed(id)) return "indexed";
  if (gimp_drawable_is_gray(id)) return "grayscale";
  return "not RGB";
}

// Only a record of exactly FilterValues' size is taken: get_data copies whatever is
// stored. Anything else leaves the defaults.
void read_stored_values(FilterValues& values) {
  if (gimp_procedural_db_get_data_size(PROCEDURE_NAME) == gint(sizeof(FilterValues)))
    gimp_procedural_db_get_data(PROCEDURE_NAME, &values);
}

Outcome check_and_render(const gchar* name, gint nparams, const GimpParam* param) {
  // Only what was supplied is read: the GUI sends 3 parameters, Script-Fu 5.
  if (nparams < 3)
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs a run mode, an image and a drawable; it was given %d "
                   "argument(s).",
                   nparams);
  const gint32 run_mode = param[0].data.d_int32;
  const gint32 image = param[1].data.d_image;
  const gint32 drawable_id = param[2].data.d_drawable;
  if (run_mode == GIMP_RUN_NONINTERACTIVE && nparams < 5)
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs 5 arguments in a non-interactive run (run mode, image, "
                   "drawable, number of cells, minimum cell size); it was given %d.",
                   nparams);
  // The host lets the id -1 through.
  if (!gimp_item_is_valid(drawable_id))
    return explain(GIMP_PDB_CALLING_ERROR, "Shardweave needs a drawable; %d is not one.",
                   drawable_id);
  // The layer goes right above its source, so both must be in the one image.
  const gint32 owner = gimp_item_get_image(drawable_id);
  if (owner != image)
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs a drawable of the image it is given; drawable %d belongs to "
                   "image %d, not %d.",
                   drawable_id, owner, image);
  DrawableHandle drawable(gimp_drawable_get(drawable_id));
  if (!drawable) return explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave could not open the drawable.");

  // The transfer reads and writes 3 or 4 bytes per pixel, so nothing else may reach it.
  // The precision is never asked: that would switch GIMP to sending the image's own format.
  if (!gimp_drawable_is_rgb(drawable_id))
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs an RGB or RGBA layer; this drawable is %s.",
                   non_rgb_kind(drawable_id));
  const guint bpp = gimp_drawable_has_alpha(drawable_id) ? 4 : 3;
  if (drawable->bpp != bpp)
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs an RGB or RGBA layer of 8 bits per channel; this drawable "
                   "has %u bytes per pixel.",
                   drawable->bpp);
  const int32_t W = gimp_drawable_width(drawable_id);
  const int32_t H = gimp_drawable_height(drawable_id);
  if (W < 1 || H < 1)
    return explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave could not read the drawable's size.");
  // Packed pixel indices and the progress scale W * (H + 1) are 32-bit.
  if (!mosaic_size_supported(W, H))
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave works on up to 2147483647 pixels, counting one extra row; this "
                   "drawable is %d x %d.",
                   W, H);

  FilterValues values;
  switch (run_mode) {
    case GIMP_RUN_INTERACTIVE:
      read_stored_values(values);
      if (!run_dialog(&values, 10, cell_count_bound(W, H, values.min_size), 3, 200))
        return plain(GIMP_PDB_CANCEL);
      break;
    case GIMP_RUN_NONINTERACTIVE:
      values.nb_cell = param[3].data.d_int32;
      values.min_size = param[4].data.d_int32;
      break;
    case GIMP_RUN_WITH_LAST_VALS:
      read_stored_values(values);
      break;
    default:
      break;
  }
  if (std::strcmp(name, PROCEDURE_NAME) != 0) return plain(GIMP_PDB_CALLING_ERROR);

  // Every cell grows from a sample; with none, no pixel has a colour to take.
  if (values.nb_cell < 1)
    return explain(GIMP_PDB_CALLING_ERROR,
                   "Shardweave needs at least 1 cell; the number of cells is %d.", values.nb_cell);
  // Refused up front rather than left to the allocator: on Linux an overcommitted heap
  // does not fail, the out-of-memory killer ends a process instead, perhaps GIMP.
  const size_t need = mosaic_memory_need(W, H, values.nb_cell, render_threads());
  const size_t available = available_memory();
  if (need > available) {
    char need_text[32], available_text[32];
    format_bytes(need, need_text);
    format_bytes(available, available_text);
    return explain(GIMP_PDB_EXECUTION_ERROR,
                   "Shardweave needs about %s of memory for a %d x %d drawable with %d cells; "
                   "about %s is available.",
                   need_text, W, H, values.nb_cell, available_text);
  }

  switch (render_mosaic(drawable.get(), image, values.nb_cell, values.min_size)) {
    case LayerResult::added:
      return plain(GIMP_PDB_SUCCESS);
    case LayerResult::not_created:
      return explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave could not create its layer.");
    case LayerResult::not_added:
      return explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave could not add its layer to the image.");
    case LayerResult::not_written:
      break;
  }
  return explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave could not fill its layer; it was removed.");
}

void run(const gchar* name, gint nparams, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
  Outcome outcome;
  // libgimp's C frames lie between here and gimp_main: nothing may be thrown past this.
  try {
    outcome = check_and_render(name, nparams, param);
  } catch (const std::bad_alloc&) {
    outcome = explain(GIMP_PDB_EXECUTION_ERROR,
                      "Shardweave ran out of memory; no layer was added. Fewer cells or a "
                      "smaller drawable need less.");
  } catch (const std::exception& e) {
    outcome = explain(GIMP_PDB_EXECUTION_ERROR, "Shardweave failed: %s. No layer was added.",
                      e.what());
  }
  reply_values[0].type = GIMP_PDB_STATUS;
  reply_values[0].data.d_status = outcome.status;
  *nreturn_vals = 1;
  if (outcome.explained) {
    reply_values[1].type = GIMP_PDB_STRING;
    reply_values[1].data.d_string = message;
    *nreturn_vals = 2;
  }
  *return_vals = reply_values;
}

}  // namespace

extern const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};
