// Image files in and out of interleaved 8-bit buffers, through libvips. Pixels reach the
// mosaic as a viewer shows them in sRGB: other colour spaces and codings (CIELab, XYZ,
// Radiance, ...) are converted the way libvips converts them, and nothing else is
// colour-managed. Alpha stays straight, 16-bit samples are rounded to 8 bits as GIMP
// does for an 8-bit plug-in, and the image is turned upright by its orientation tag, as
// GIMP does when it opens the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

typedef struct _VipsImage VipsImage;

// Starts and stops libvips for the process; main() holds one.
class ImageLibrary {
public:
  explicit ImageLibrary(const char* argv0);
  ~ImageLibrary();
  ImageLibrary(const ImageLibrary&) = delete;
  ImageLibrary& operator=(const ImageLibrary&) = delete;
};

// Fractions from 0 to 1 of a read or a write, as libvips reports its work.
using StageProgress = std::function<void(double)>;

// A decoded image, 8 bits a sample, rows one after another: 1 band grey, 2 grey and
// alpha, 3 RGB, 4 RGBA.
struct Image {
  struct Free {
    void operator()(unsigned char* p) const;
  };
  std::unique_ptr<unsigned char, Free> pixels;
  int32_t width = 0, height = 0, bands = 0;
};

// An input in two steps: open() reads the header, so that the size and the memory a file
// needs are known before its pixels are decoded; decode() then reads the pixels.
class InputImage {
public:
  InputImage();
  ~InputImage();
  InputImage(const InputImage&) = delete;
  InputImage& operator=(const InputImage&) = delete;

  // `path` is a file name, or "-" for standard input. Streams (pipes, FIFOs, devices)
  // are read once into memory, up to a cap. On failure returns false with a one-line
  // reason in `error` (the caller names the file).
  bool open(const std::string& path, std::string& error);
  // The upright size and the band count decode() gives.
  int32_t width() const;
  int32_t height() const;
  int bands() const;
  // Heap bytes that decode() takes at most: the pixels, and a copy where libvips
  // turns the image or converts its samples.
  size_t decode_bytes() const;
  // Decodes the pixels. A damaged or cut-off file is an error, never an image with
  // grey or black rows.
  bool decode(Image& image, const StageProgress& progress, std::string& error);

private:
  std::string stream_;  // a stream's bytes, which libvips reads in place
  VipsImage* image_ = nullptr;
  int orientation_ = 1;  // the file's orientation tag; 2 to 8 turn or flip a copy
  bool wide_ = false;    // 16-bit samples
};

// Most bytes read from a stream; a longer one is refused rather than read for ever.
inline constexpr size_t STREAM_CAP = size_t(1) << 30;

// The format name for an extension or --format value: lower case, without a leading dot.
std::string format_name(const std::string& extension);

// True when libvips can write an RGBA 8-bit image in the format `format` names ("png").
bool can_write(const std::string& format);

// Bytes an encoded image may take in memory before it is written out.
inline size_t encode_bytes(int32_t width, int32_t height) { return size_t(width) * size_t(height) * 4 + 65536; }

// Writes image as `path` ("-": standard output) in `format`, as RGBA where the format
// holds alpha. A file goes to a hidden temporary file in the same folder, which replaces
// `path` only once it is complete and on disk, with the permission bits of the file it
// replaces; a failure or a signal leaves whatever `path` held before. A device or a FIFO
// at `path` is written into instead. With `keep_existing`
// a file that appeared at `path` in the meantime stays, and the result is dropped.
bool write_image(const std::string& path, const std::string& format, const Image& image,
                 const StageProgress& progress, bool keep_existing, std::string& error);

// From here on SIGINT, SIGTERM and SIGHUP remove the temporary files in flight, then end
// the process as the signal would have. Called before any other thread starts.
void remove_temporary_files_on_signals();

// `text` with control characters shown as C escapes, so that a file name cannot move
// the cursor, clear the line or start a new one.
std::string printable(const std::string& text);
