// The GIMP 3 plug-in's names and the pieces its run callback ties together.
#pragma once

#include <libgimp/gimp.h>

// GIMP 3 takes only letters, digits and '-' in procedure names; "plug-in-" is its custom.
inline constexpr char PROCEDURE_NAME[] = "plug-in-shardweave";
// The executable, and the folder of the plug-ins folder it is installed in.
inline constexpr char PLUG_IN_BINARY[] = "shardweave";

enum class DialogResult { ok, cancelled, no_display };

// Shows GIMP's dialog for the procedure's arguments, transient for the image's window.
// After ok, `config` holds the values shown.
DialogResult run_dialog(GimpProcedure* procedure, GimpProcedureConfig* config);
