// Image files in and out of a PixelGrid, through libvips. Pixels travel as the file
// stores them: no colour management, straight (not premultiplied) alpha, 255 where the
// file has none, 16-bit samples rounded to 8 bits as GIMP does for an 8-bit plug-in.
// The only other change on reading is to turn the image upright by its orientation
// tag, as GIMP does when it opens the file.
#pragma once

#include <string>

#include "engine/pixel_grid.h"

// Starts and stops libvips for the process; main() holds one.
class ImageLibrary {
public:
  explicit ImageLibrary(const char* argv0);
  ~ImageLibrary();
  ImageLibrary(const ImageLibrary&) = delete;
  ImageLibrary& operator=(const ImageLibrary&) = delete;
};

// Reads `path` into grid. On failure returns false with a one-line reason in `error`
// (the caller names the file) and leaves grid empty.
bool read_image(const std::string& path, PixelGrid& grid, std::string& error);

// The folder that holds `path`: "." for a bare name, "/" at the root.
std::string folder_of(const std::string& path);

// True when libvips has a writer for files named like `path` (by its extension).
bool can_write(const std::string& path);

// Writes grid as `path`, in the format its extension names. The image goes to a
// temporary file in the same folder, which replaces `path` only once it is complete,
// so a failure leaves whatever `path` held before. Returns false with a reason in `error`.
bool write_image(const std::string& path, const PixelGrid& grid, std::string& error);

// An 8-bit value from a 16-bit one: the nearest of 0..255 to v / 257 (never a tie,
// as 257 is odd), which is what GIMP hands a plug-in for a 16-bit image.
inline int32_t sample_from_16_bits(uint32_t v) { return int32_t((v + 128) / 257); }
