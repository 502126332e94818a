// Writes the samples of a PNG file as they are stored, whatever gamma or profile it
// declares: 8-bit samples as bytes, 16-bit ones in the machine's byte order.
// usage: png_raw IN.png OUT.raw    prints "WIDTH HEIGHT CHANNELS BITS"
#include <png.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.png OUT.raw\n", argv[0]);
    return 2;
  }
  FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) return std::fprintf(stderr, "%s: cannot open\n", argv[1]), 2;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return std::fprintf(stderr, "%s: not a PNG file libpng reads\n", argv[1]), 2;
  png_init_io(png, in);
  // Only unpacking: palettes and low bit depths expanded, nothing converted.
  png_read_png(png, info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_SWAP_ENDIAN, nullptr);
  const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  const int channels = png_get_channels(png, info), bits = png_get_bit_depth(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  FILE* out = std::fopen(argv[2], "wb");
  for (png_uint_32 y = 0; out != nullptr && y < h; ++y) std::fwrite(rows[y], 1, row_bytes, out);
  const bool written = out != nullptr && std::fclose(out) == 0;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(in);
  if (!written) return std::fprintf(stderr, "%s: cannot write\n", argv[2]), 2;
  std::printf("%u %u %d %d\n", unsigned(w), unsigned(h), channels, bits);
  return 0;
}
