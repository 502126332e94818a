/* The operation's pixel work, over the engine, callable from the C of the operation. */
#pragma once

#include <gegl.h>

G_BEGIN_DECLS

/* The log domain of every message of the module. */
#define SHARDWEAVE_LOG_DOMAIN "Shardweave"

/* Writes the part of `result` inside `whole` of output with the mosaic of `whole` of
 * input, both read and written in `format`. When the mosaic cannot be made (too large
 * for the engine's 32-bit indices, more memory than the system can give, an allocation
 * that fails), that part is the input's, and a warning under SHARDWEAVE_LOG_DOMAIN says
 * why. Nothing is thrown. */
void shardweave_process (GeglBuffer          *input,
                         GeglBuffer          *output,
                         const GeglRectangle *whole,
                         const GeglRectangle *result,
                         const Babl          *format,
                         gint                 nb_cell,
                         gint                 min_size);

G_END_DECLS
