// Image files in and out of a PixelGrid, through GdkPixbuf. Pixels travel as the file
// stores them: 8 bits per channel, no colour management, straight (not premultiplied)
// alpha, 255 where the file has none. The only change made on reading is to turn the
// image upright by its orientation tag, as GIMP does when it opens the file.
#pragma once

#include <string>

#include "engine/pixel_grid.h"

// Reads `path` into grid. On failure returns false with a one-line reason in `error`
// (without the file name) and leaves grid empty.
bool read_image(const std::string& path, PixelGrid& grid, std::string& error);

// The GdkPixbuf format that can write files named like `path` (by its extension,
// case-insensitive), or an empty string when there is none.
std::string output_format(const std::string& path);

// Writes grid as `path` in `format` (as output_format gave it). The image goes to a
// temporary file in the same folder, which replaces `path` only once it is complete,
// so a failure leaves whatever `path` held before. Returns false with a reason in `error`.
bool write_image(const std::string& path, const std::string& format, const PixelGrid& grid,
                 std::string& error);

// True when a JPEG stream reaches its end-of-image marker. libjpeg decodes a cut-off
// file without complaint, filling the missing rows with grey, so reading checks this.
bool jpeg_stream_complete(const unsigned char* data, size_t size);
