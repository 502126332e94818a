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

// gimp_ui_init ends the process when there is no display to open, as in a headless
// GIMP that a script asks for an interactive run: ask GTK first, on GIMP's display.
bool display_available() {
  const gchar* name = gimp_display_name();
  gchar* args[] = {g_strdup(PLUG_IN_BINARY), name ? g_strdup_printf("--display=%s", name) : nullptr, nullptr};
  int argc = name ? 2 : 1;
  char** argv = args;
  const bool ok = gtk_init_check(&argc, &argv);
  g_free(args[0]);
  g_free(args[1]);
  return ok;
}

}  // namespace

DialogResult run_dialog(GimpProcedure* procedure, GimpProcedureConfig* config) {
  if (!display_available()) return DialogResult::no_display;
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
  return ok ? DialogResult::ok : DialogResult::cancelled;
}
