// The run callback of the procedure.
#pragma once

#include <libgimp/gimp.h>

// Checks what it was given, settles the values by run mode (the dialog when
// interactive), checks the memory, renders and replies with the new layer or a status
// and a message. Nothing is thrown past it: libgimp's C frames lie below.
GimpValueArray* run_shardweave(GimpProcedure* procedure, GimpRunMode run_mode, GimpImage* image,
                               GimpDrawable** drawables, GimpProcedureConfig* config, gpointer);
