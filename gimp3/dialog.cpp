// The interactive front end: GIMP's generated dialog for the two arguments.
#include <libgimp/gimpui.h>

#include "gimp3/plugin.h"

namespace {

// The cell-count slider spans what suits a 50-megapixel photo. With value fraction =
// position^5, 10, 100, 10,000 and 1,000,000 sit at about a tenth, a sixth, two fifths
// and the end of the slider; the number field still takes any count in range.
constexpr double CELL_SLIDER_LOWER = 1, CELL_SLIDER_UPPER = 1000000, CELL_SLIDER_GAMMA = 5;
constexpr double SIZE_SLIDER_LOWER = 0, SIZE_SLIDER_UPPER = 200;

void limit_slider(GtkWidget* widget, double lower, double upper, double gamma) {
  if (!GIMP_IS_SPIN_SCALE(widget)) return;
  gimp_spin_scale_set_scale_limits(GIMP_SPIN_SCALE(widget), lower, upper);
  gimp_spin_scale_set_gamma(GIMP_SPIN_SCALE(widget), gamma);
}

}  // namespace

bool run_dialog(GimpProcedure* procedure, GimpProcedureConfig* config) {
  gimp_ui_init(PLUG_IN_BINARY);
  GtkWidget* dialog = gimp_procedure_dialog_new(procedure, config, "Shardweave as New Layer");
  gimp_window_set_transient(GTK_WINDOW(dialog));
  auto* procedure_dialog = GIMP_PROCEDURE_DIALOG(dialog);
  limit_slider(gimp_procedure_dialog_get_spin_scale(procedure_dialog, "nb-cell", 1.0), CELL_SLIDER_LOWER,
               CELL_SLIDER_UPPER, CELL_SLIDER_GAMMA);
  limit_slider(gimp_procedure_dialog_get_spin_scale(procedure_dialog, "min-size", 1.0), SIZE_SLIDER_LOWER,
               SIZE_SLIDER_UPPER, 1.0);
  gimp_procedure_dialog_fill(procedure_dialog, "nb-cell", "min-size", nullptr);
  const bool ok = gimp_procedure_dialog_run(procedure_dialog);
  gtk_widget_destroy(dialog);
  return ok;
}
