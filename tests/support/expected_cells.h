// Which source pixel each pixel of a mosaic copies, found with the engine's grid pass
// rather than the buffer pass that the operation runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// For a W x H image, nb_cell and min_size: entry y * W + x is y' * W + x', the pixel
// whose bytes pixel (x, y) of the mosaic holds. The pass runs with a fresh generator
// over a grid in which every pixel holds its own index.
std::vector<int32_t> expected_cells(int32_t W, int32_t H, int32_t nb_cell, int32_t min_size);

// Compares `result` (W x H pixels of result_bytes) with the mosaic of `source` (W x H
// pixels of source_bytes), each result pixel the bytes of its sample's source pixel
// followed by `tail` (result_bytes - source_bytes long). Returns "" when every pixel
// matches, else the first few differences.
std::string compare_mosaic(const unsigned char* source, const unsigned char* result, int32_t W, int32_t H,
                           size_t source_bytes, size_t result_bytes, int32_t nb_cell, int32_t min_size,
                           const std::vector<unsigned char>& tail = {});
