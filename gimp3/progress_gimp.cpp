/*
 * Forwards the mosaic pass's progress text and fractions to libgimp.
 */
#include "gimp3/progress_gimp.h"

#include <libgimp/gimp.h>

void GimpProgress::init(const char* text) { gimp_progress_init(text); }

void GimpProgress::update(double fraction) { gimp_progress_update(fraction); }
