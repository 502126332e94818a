// The interactive front end: a modal dialog with one slider-and-spin-button row per value.
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "gimp2/plugin.h"

namespace {

// One row of the dialog's table. The adjustment clamps its starting value into its
// bounds without a change signal, so the record is brought in line with the row at
// once; from then on every change reaches the record through the handler.
void add_row(GtkWidget* table, int row, const char* label, int32_t* field, int32_t lower,
             int32_t upper) {
  GtkObject* adjustment =
      gimp_scale_entry_new(GTK_TABLE(table), 0, row, label, 201, 0, double(*field), double(lower),
                           double(upper), 1.0, 10.0, 0, TRUE, 0.0, 0.0, nullptr, nullptr);
  g_signal_connect_data(adjustment, "value_changed", G_CALLBACK(gimp_int_adjustment_update), field,
                        nullptr, GConnectFlags(0));
  gimp_int_adjustment_update(GTK_ADJUSTMENT(adjustment), field);
}

}  // namespace

bool run_dialog(FilterValues* values, int32_t nb_cell_lower, int32_t nb_cell_upper,
                int32_t min_size_lower, int32_t min_size_upper) {
  gimp_ui_init(PROCEDURE_NAME, TRUE);
  GtkWidget* dialog = gimp_dialog_new("Shardweave", PROCEDURE_NAME, nullptr, GTK_DIALOG_MODAL,
                                      gimp_standard_help_func, "xxx", "gtk-cancel",
                                      GTK_RESPONSE_CANCEL, "gtk-ok", GTK_RESPONSE_OK, nullptr);
  // Transient for the display the plug-in was started from, so the window manager keeps
  // the dialog above the image window.
  gimp_window_set_transient(GTK_WINDOW(dialog));

  GtkWidget* main_vbox = gtk_vbox_new(FALSE, 4);
  gtk_container_set_border_width(GTK_CONTAINER(main_vbox), 6);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), main_vbox, TRUE, TRUE, 0);

  GtkWidget* frame = gtk_frame_new("Parameters");
  gtk_box_pack_start(GTK_BOX(main_vbox), frame, FALSE, FALSE, 0);
  gtk_widget_show(frame);

  GtkWidget* table = gtk_table_new(3, 3, FALSE);
  gtk_table_set_col_spacings(GTK_TABLE(table), 6);
  gtk_table_set_row_spacings(GTK_TABLE(table), 2);
  gtk_container_add(GTK_CONTAINER(frame), table);
  gtk_widget_show(table);

  add_row(table, 0, "Number of cells:", &values->nb_cell, nb_cell_lower, nb_cell_upper);
  add_row(table, 1, "Minimum number of points in each cell:", &values->min_size, min_size_lower,
          min_size_upper);

  gtk_widget_show(main_vbox);
  gtk_widget_show(dialog);
  const gint response = gimp_dialog_run(GIMP_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_OK;
}
