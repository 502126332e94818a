// Registration of the procedure and the run callback: settles the values by run mode,
// checks the called name, renders and replies with a status.
#include <libgimp/gimp.h>

#include <cstring>
#include <memory>

#include "engine/mosaic.h"
#include "plugin/plugin.h"

namespace {

// Lets unique_ptr release the drawable through gimp_drawable_detach; the deleter is not called for
// a null handle.
struct DetachDrawable {
  void operator()(GimpDrawable* d) const { gimp_drawable_detach(d); }
};
using DrawableHandle = std::unique_ptr<GimpDrawable, DetachDrawable>;

// libgimp's parameter definitions take non-const strings.
gchar* text(const char* s) { return const_cast<gchar*>(s); }

// The order here fixes the indices run() reads from param: 0 to 2 are the mode, image and
// drawable, 3 and 4 the filter's own values. Move an entry and those reads must move with it.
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

// "RGB*" admits RGB drawables with or without alpha, so grey and indexed ones are not offered. The
// 0 and nullptr declare no return values beyond the status.
void query() {
  gimp_install_procedure(PROCEDURE_NAME, "Shardweave filter", HELP, AUTHOR, AUTHOR, "31/03/2005",
                         "<Image>/Filters/Blur/_Shardweave...", "RGB*", GIMP_PLUGIN,
                         G_N_ELEMENTS(param_defs), 0, param_defs, nullptr);
}

// Read by libgimp after run() has returned.
GimpParam reply_values[1];

void run(const gchar* name, gint /*nparams*/, const GimpParam* param, gint* nreturn_vals,
         GimpParam** return_vals) {
  const gint32 run_mode = param[0].data.d_int32;
  const gint32 image = param[1].data.d_image;
  const gint32 drawable_id = param[2].data.d_drawable;
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  DrawableHandle drawable(gimp_drawable_get(drawable_id));
  FilterValues values;

  bool accepted = true;
  switch (run_mode) {
    case GIMP_RUN_INTERACTIVE: {
      // Overwrites values with those kept from an earlier run in the session; when none are kept,
      // values stays as constructed.
      gimp_procedural_db_get_data(PROCEDURE_NAME, &values);
      // Uses the min_size held before the dialog opens: 64x48 with min_size 3 gives (64 / 3.0) *
      // (48 / 3.0) = 341.33, truncated to 341.
      const int32_t bound = cell_count_bound(gimp_drawable_width(drawable->drawable_id),
                                             gimp_drawable_height(drawable->drawable_id),
                                             values.min_size);
      accepted = run_dialog(&values, 10, bound, 3, 200);
      break;
    }
    case GIMP_RUN_NONINTERACTIVE:
      values.nb_cell = param[3].data.d_int32;
      values.min_size = param[4].data.d_int32;
      break;
    case GIMP_RUN_WITH_LAST_VALS:
      gimp_procedural_db_get_data(PROCEDURE_NAME, &values);
      break;
    default:
      break;
  }

  // Cancelling is tested before the name, so a refused dialog replies GIMP_PDB_CANCEL and renders
  // nothing.
  if (!accepted) {
    drawable.reset();
    status = GIMP_PDB_CANCEL;
  } else if (std::strcmp(name, PROCEDURE_NAME) == 0) {
    // render_mosaic gets a plain pointer while the handle keeps ownership, so the reset must come
    // after it.
    render_mosaic(drawable.get(), image, values.nb_cell, values.min_size);
    drawable.reset();
  } else {
    drawable.reset();
    status = GIMP_PDB_CALLING_ERROR;
  }

  reply_values[0].type = GIMP_PDB_STATUS;
  reply_values[0].data.d_status = status;
  *nreturn_vals = 1;
  *return_vals = reply_values;
}

}  // namespace

// The null slots are the optional init and quit hooks; libgimp calls query to register the
// procedure and run for each invocation.
extern const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};
