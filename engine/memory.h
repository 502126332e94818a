// What one mosaic pass takes from the heap, so a caller can refuse before allocating.
#pragma once

#include <cstddef>
#include <cstdint>

// Heap bytes that the GIMP 2.10 face's render takes, its grid and the pass painted over
// it on at most `threads` threads, for a W x H drawable and nb_cell samples; saturates
// at SIZE_MAX.
size_t mosaic_memory_need(int32_t W, int32_t H, int32_t nb_cell, int32_t threads = 1);

// Heap bytes that mosaic_pass_buffer takes besides the two buffers, for a W x H image of
// pixel_bytes per pixel, nb_cell samples and the given thread count; saturates at SIZE_MAX.
size_t mosaic_buffer_memory_need(int32_t W, int32_t H, int32_t nb_cell, size_t pixel_bytes,
                                 int32_t threads = 1);

// A byte count as the faces word it in a refusal: "1.5 GiB", "700 MiB" or "19 KiB".
void format_bytes(size_t bytes, char (&text)[32]);
