/*
 * Turns one call from GIMP into a new mosaic layer or a status that says why there is none.
 * run_shardweave starts GEGL and catches what check_and_render throws; check_and_render tests the
 * drawable, settles the two values, weighs the memory and renders. Later steps lean on earlier
 * ones: the size and memory tests need the pixel layout, and the memory test needs the cell count
 * the dialog may have changed. Refusals made here come before render_mosaic, so they leave the
 * image as it was.
 */
#include "gimp3/run.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <new>

#include "engine/available_memory.h"
#include "engine/bound.h"
#include "engine/memory.h"
#include "gimp3/plugin.h"
#include "gimp3/render.h"

namespace {

// The formatted text is copied into the GError, so it is freed here; the error itself passes to
// the return values, which own it from then on.
G_GNUC_PRINTF(3, 4)
GimpValueArray* refuse(GimpProcedure* procedure, GimpPDBStatusType status, const char* format, ...) {
  va_list args;
  va_start(args, format);
  gchar* message = g_strdup_vprintf(format, args);
  va_end(args);
  GError* error = g_error_new_literal(GIMP_PLUG_IN_ERROR, 0, message);
  g_free(message);
  return gimp_procedure_new_return_values(procedure, status, error);
}

// What a drawable this face does not paint is, in the user's words.
const char* refused_kind(GimpDrawable* drawable) {
  // Asked before the channel test: a layer mask is a channel too and would be named as one. Null
  // at the end means the drawable can be painted.
  if (gimp_item_is_layer_mask(GIMP_ITEM(drawable))) return "a layer mask";
  if (gimp_item_is_channel(GIMP_ITEM(drawable))) return "a channel";
  if (gimp_drawable_is_indexed(drawable)) return "an indexed layer";
  if (!gimp_item_is_layer(GIMP_ITEM(drawable))) return "not a layer";
  return nullptr;
}

GimpValueArray* check_and_render(GimpProcedure* procedure, GimpRunMode run_mode, GimpImage* image,
                                 GimpDrawable** drawables, GimpProcedureConfig* config) {
  // The array ends with a null pointer, and a null array counts as empty, so drawables[0] is read
  // only once exactly one entry is known to exist.
  const gsize count = drawables == nullptr ? 0 : gimp_core_object_array_get_length(reinterpret_cast<GObject**>(drawables));
  if (count != 1)
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave works on exactly one layer; it was given %" G_GSIZE_FORMAT " drawables.",
                  count);
  GimpDrawable* drawable = drawables[0];
  if (const char* kind = refused_kind(drawable))
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave needs an RGB or grey layer; the drawable it was given is %s.", kind);
  // The layer goes into the source's stack, which must be the image's.
  GimpImage* owner = gimp_item_get_image(GIMP_ITEM(drawable));
  if (owner == nullptr || gimp_image_get_id(owner) != gimp_image_get_id(image))
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave needs a layer of the image it is given; this one is not.");
  PixelLayout layout;
  if (!pixel_layout(drawable, layout))
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave cannot read the pixel format \"%s\" of this layer.",
                  babl_get_name(gimp_drawable_get_format(drawable)));
  const int32_t W = gimp_drawable_get_width(drawable), H = gimp_drawable_get_height(drawable);
  if (W < 1 || H < 1)
    return refuse(procedure, GIMP_PDB_EXECUTION_ERROR, "Shardweave could not read the layer's size.");
  // Pixel indices and the progress scale W * (H + 1) are 32-bit, and so are GEGL's row strides.
  if (!mosaic_size_supported(W, H) || uint64_t(W) * layout.layer_pixel_bytes > uint64_t(G_MAXINT))
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave works on up to 2147483647 pixels, counting one extra row, and rows of "
                  "up to 2 GiB; this layer is %d x %d.",
                  W, H);

  if (run_mode == GIMP_RUN_INTERACTIVE) {
    // The dialog writes into `config`, so an accepted run goes on to the same reading of values as
    // the other run modes. Cancelling is no failure and carries no error.
    switch (run_dialog(procedure, config)) {
      case DialogResult::ok:
        break;
      case DialogResult::cancelled:
        return gimp_procedure_new_return_values(procedure, GIMP_PDB_CANCEL, nullptr);
      case DialogResult::no_display:
        return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                      "Shardweave cannot show its dialog without a display; call it "
                      "non-interactively from a GIMP without one.");
    }
  }
  // GIMP has already put the last values in `config` for a last-values run.
  gint nb_cell = 0, min_size = 0;
  g_object_get(config, "nb-cell", &nb_cell, "min-size", &min_size, nullptr);
  // The argument's range keeps callers above 0; a hand-edited settings file may not.
  if (nb_cell < 1)
    return refuse(procedure, GIMP_PDB_CALLING_ERROR,
                  "Shardweave needs at least 1 cell; the number of cells is %d.", nb_cell);
  // Refused up front rather than left to the allocator: on Linux an overcommitted heap
  // does not fail, the out-of-memory killer ends a process instead, perhaps GIMP.
  const size_t need = render_memory_need(W, H, nb_cell, layout);
  const size_t available = available_memory();
  // The estimate saturates instead of wrapping, so a huge request cannot pass as a small one. For
  // 4000 x 3000 pixels, 3 bytes each in the source and 4 in the layer, it starts at 36,000,000 +
  // 48,000,000 = 84,000,000 bytes, before the pass's own buffers.
  if (need > available) {
    char need_text[32], available_text[32];
    format_bytes(need, need_text);
    format_bytes(available, available_text);
    return refuse(procedure, GIMP_PDB_EXECUTION_ERROR,
                  "Shardweave needs about %s of memory for a %d x %d layer with %d cells; about %s "
                  "is available.",
                  need_text, W, H, nb_cell, available_text);
  }

  // Starts null, as GLib requires of an error to be filled in; on failure it is handed on to the
  // reply.
  GError* error = nullptr;
  GimpLayer* layer = render_mosaic(image, drawable, layout, nb_cell, min_size, &error);
  if (layer == nullptr) return gimp_procedure_new_return_values(procedure, GIMP_PDB_EXECUTION_ERROR, error);
  GimpValueArray* reply = gimp_procedure_new_return_values(procedure, GIMP_PDB_SUCCESS, nullptr);
  // Value 0 of the reply is the status, so the layer, the first declared return value, is number
  // 1.
  GIMP_VALUES_SET_LAYER(reply, 1, layer);
  return reply;
}

}  // namespace

GimpValueArray* run_shardweave(GimpProcedure* procedure, GimpRunMode run_mode, GimpImage* image,
                               GimpDrawable** drawables, GimpProcedureConfig* config, gpointer) {
  gegl_init(nullptr, nullptr);
  // The callers are libgimp's C frames, which no exception may cross. bad_alloc is caught first
  // because it is a std::exception too, and the general handler would take it.
  try {
    return check_and_render(procedure, run_mode, image, drawables, config);
  } catch (const std::bad_alloc&) {
    return refuse(procedure, GIMP_PDB_EXECUTION_ERROR,
                  "Shardweave ran out of memory; no layer was added. Fewer cells or a smaller "
                  "layer need less.");
  } catch (const std::exception& e) {
    return refuse(procedure, GIMP_PDB_EXECUTION_ERROR, "Shardweave failed: %s. No layer was added.",
                  e.what());
  }
}
