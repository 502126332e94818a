// The GimpPlugIn subclass: the one procedure it offers and how GIMP registers it.
#include <libgimp/gimp.h>

#include <cstring>

#include "gimp3/plugin.h"
#include "gimp3/run.h"

namespace {

constexpr char HELP[] =
    "The Shardweave filter does:\n"
    "1 - select random point from bitmap image\n"
    "2 - computing the Voronoi diagram\n"
    "3 - filling each cell with corresponding sample's color";

constexpr char AUTHOR[] = "Belvoq";

struct Shardweave {
  GimpPlugIn parent_instance;
};
struct ShardweaveClass {
  GimpPlugInClass parent_class;
};

GList* query_procedures(GimpPlugIn*) { return g_list_append(nullptr, g_strdup(PROCEDURE_NAME)); }

GimpProcedure* create_procedure(GimpPlugIn* plug_in, const gchar* name) {
  if (std::strcmp(name, PROCEDURE_NAME) != 0) return nullptr;
  GimpProcedure* procedure = gimp_image_procedure_new(plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN,
                                                      run_shardweave, nullptr, nullptr);
  // A grey image reaches the plug-in whatever the types say; it gets a grey mosaic.
  gimp_procedure_set_image_types(procedure, "RGB*, GRAY*");
  gimp_procedure_set_sensitivity_mask(procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label(procedure, "Shardweave as New _Layer...");
  gimp_procedure_add_menu_path(procedure, "<Image>/Filters/Blur");
  gimp_procedure_set_documentation(procedure, "Shardweave filter", HELP, name);
  gimp_procedure_set_attribution(procedure, AUTHOR, AUTHOR, "31/03/2005");
  // Scripts may pass the GIMP 2.10 face any cell count from 1 and any minimum size;
  // the memory estimate, not the range, stops a count too large for the machine.
  gimp_procedure_add_int_argument(procedure, "nb-cell", "_Number of cells", "Number of cells", 1,
                                  G_MAXINT32, 100, G_PARAM_READWRITE);
  gimp_procedure_add_int_argument(procedure, "min-size", "_Minimum number of points in each cell",
                                  "Minimum number of points in each cell", G_MININT32, G_MAXINT32,
                                  3, G_PARAM_READWRITE);
  gimp_procedure_add_layer_return_value(procedure, "layer", "Layer", "The mosaic layer", FALSE,
                                        G_PARAM_READWRITE);
  return procedure;
}

// No translations: declining silences libgimp's notes about a missing catalogue.
gboolean no_i18n(GimpPlugIn*, const gchar*, gchar**, gchar**) { return FALSE; }

}  // namespace

extern "C" GType shardweave_get_type(void) G_GNUC_CONST;
G_DEFINE_TYPE(Shardweave, shardweave, GIMP_TYPE_PLUG_IN)

static void shardweave_class_init(ShardweaveClass* klass) {
  GimpPlugInClass* plug_in_class = GIMP_PLUG_IN_CLASS(klass);
  plug_in_class->query_procedures = query_procedures;
  plug_in_class->create_procedure = create_procedure;
  plug_in_class->set_i18n = no_i18n;
}

static void shardweave_init(Shardweave*) {}

GIMP_MAIN(shardweave_get_type())
