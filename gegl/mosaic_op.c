/* The GEGL operation "shardweave:mosaic": its properties, the regions that make it see
 * the whole input, and the class keys that give it a place in GIMP's Filters menu.
 * The pixels are painted by shardweave_process (render.cpp), over the engine. */
#include <glib/gi18n-lib.h>

#ifdef GEGL_PROPERTIES

/* The ranges, defaults and descriptions of the GIMP 3 plug-in's arguments, so that a
 * script may pass either of them the same values. The cell-count slider spans what
 * suits a 50-megapixel photo; with value fraction = position^5, 10, 100, 10,000 and
 * 1,000,000 sit at about a tenth, a sixth, two fifths and the end of it. */
property_int (nb_cell, _("Number of cells"), 100)
  description (_("Number of cells"))
  value_range (1, G_MAXINT32)
  ui_range (1, 1000000)
  ui_gamma (5.0)

property_int (min_size, _("Minimum number of points in each cell"), 3)
  description (_("Minimum number of points in each cell"))
  value_range (G_MININT32, G_MAXINT32)
  ui_range (0, 200)

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     shardweave_mosaic
#define GEGL_OP_C_SOURCE mosaic_op.c

#include "gegl-op.h"
#include "gegl/render.h"

/* The pixels are copied as they are, so the operation works in the source's own
 * format: bit-exact at every precision, and 3 or 4 bytes a pixel for an 8-bit layer
 * instead of the 16 of GEGL's float default. */
static void
prepare (GeglOperation *operation)
{
  const Babl *format = gegl_operation_get_source_format (operation, "input");

  if (! format)
    format = babl_format_with_space ("RGBA float",
                                     gegl_operation_get_source_space (operation, "input"));
  gegl_operation_set_format (operation, "input", format);
  gegl_operation_set_format (operation, "output", format);
}

/* The cells depend on every pixel of the input, so every region the operation is
 * asked about is the input's whole extent; an infinite plane has no whole. */
static GeglRectangle
whole_input (GeglOperation *operation, const GeglRectangle *fallback)
{
  const GeglRectangle *in = gegl_operation_source_get_bounding_box (operation, "input");

  if (! in || gegl_rectangle_is_infinite_plane (in))
    return *fallback;
  return *in;
}

static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad G_GNUC_UNUSED,
                         const GeglRectangle *roi)
{
  return whole_input (operation, roi);
}

static GeglRectangle
get_cached_region (GeglOperation *operation, const GeglRectangle *roi)
{
  return whole_input (operation, roi);
}

static GeglRectangle
get_invalidated_by_change (GeglOperation       *operation,
                           const gchar         *input_pad G_GNUC_UNUSED,
                           const GeglRectangle *input_region)
{
  return whole_input (operation, input_region);
}

static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *result,
         gint                 level G_GNUC_UNUSED)
{
  GeglProperties *o = GEGL_PROPERTIES (operation);
  GeglRectangle   whole = whole_input (operation, result);

  /* Nothing connected to the input: nothing to paint. */
  if (! input)
    return TRUE;
  shardweave_process (input, output, &whole, result,
                      gegl_operation_get_format (operation, "output"),
                      o->nb_cell, o->min_size);
  return TRUE;
}

/* An infinite plane (a colour or a noise source) has no cells: it passes through. */
static gboolean
operation_process (GeglOperation        *operation,
                   GeglOperationContext *context,
                   const gchar          *output_prop,
                   const GeglRectangle  *result,
                   gint                  level G_GNUC_UNUSED)
{
  GeglOperationClass  *operation_class = GEGL_OPERATION_CLASS (gegl_op_parent_class);
  const GeglRectangle *in = gegl_operation_source_get_bounding_box (operation, "input");

  if (in && gegl_rectangle_is_infinite_plane (in))
    {
      gpointer input = gegl_operation_context_get_object (context, "input");

      gegl_operation_context_take_object (context, "output", g_object_ref (G_OBJECT (input)));
      return TRUE;
    }
  return operation_class->process (operation, context, output_prop, result,
                                   gegl_operation_context_get_level (context));
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class    = GEGL_OPERATION_FILTER_CLASS (klass);

  filter_class->process                      = process;
  operation_class->prepare                   = prepare;
  operation_class->process                   = operation_process;
  operation_class->get_required_for_output   = get_required_for_output;
  operation_class->get_cached_region         = get_cached_region;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  /* One call over the whole input; the engine spreads the pass over GEGL's threads. */
  operation_class->threaded                  = FALSE;
  operation_class->want_in_place             = FALSE;

  gegl_operation_class_set_keys (operation_class,
    "name",            "shardweave:mosaic",
    "title",           _("Shardweave"),
    "categories",      "artistic",
    /* A change of a property's name or meaning changes this, so that an XCF file
     * saved with older values is not read into the wrong ones. */
    "op-version",      "1:0",
    "gimp:menu-path",  "<Image>/Filters/Blur",
    "gimp:menu-label", _("_Shardweave..."),
    "description",
      _("Divides the image into cells grown around pseudo-random sample points, "
        "gives the pixels of cells that stay below the minimum size to the nearest "
        "surviving sample, and paints every cell with the colour under its sample"),
    NULL);
}

#endif
