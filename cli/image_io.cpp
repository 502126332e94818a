// Reading and writing through libvips, and the rename that puts an output in place.
#include "cli/image_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImageHandle = std::unique_ptr<VipsImage, Unref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// libvips keeps one error buffer for the process. Files are read and written one at
// a time (libvips spreads each over its own threads), so a message belongs to its file.
std::mutex library_mutex;

// The last libvips message, first line only, without the "loader: " prefix, then cleared.
std::string library_error(const char* fallback) {
  std::string text = vips_error_buffer();
  vips_error_clear();
  const size_t newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  const size_t colon = text.find(": ");
  if (colon != std::string::npos && g_ascii_strncasecmp(text.c_str(), "vips", 4) == 0 &&
      text.find(' ') > colon)
    text = text.substr(colon + 2);
  if (text.empty()) text = fallback;
  return text;
}

std::string extension_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return path.substr(dot);
}

// Grey, grey + alpha, RGB and RGBA in 8 or 16 bits become RGBA 8-bit records.
bool copy_pixels(VipsImage* image, PixelGrid& grid, std::string& error) {
  const int bands = image->Bands;
  const VipsBandFormat format = image->BandFmt;
  if (image->Type == VIPS_INTERPRETATION_CMYK) {
    error = "CMYK images are not supported; convert the file to RGB first";
    return false;
  }
  if (bands < 1 || bands > 4 || (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT)) {
    error = "unsupported pixel layout (" + std::to_string(bands) + " channels of " +
            vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format) + "); 8 or 16 bits of grey or RGB are read";
    return false;
  }
  size_t size = 0;
  std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(image, &size));
  if (memory == nullptr) {
    error = "damaged or truncated file (" + library_error("cannot be decoded") + ")";
    return false;
  }
  const int32_t w = image->Xsize, h = image->Ysize;
  grid.allocate(w, h);  // every record is written below
  const bool wide = format == VIPS_FORMAT_USHORT;
  const auto* bytes = static_cast<const uint8_t*>(memory.get());
  const auto* words = static_cast<const uint16_t*>(memory.get());
  auto sample = [&](size_t i) { return wide ? sample_from_16_bits(words[i]) : int32_t(bytes[i]); };
  const bool colour = bands >= 3, alpha = bands == 2 || bands == 4;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = (size_t(y) * size_t(w) + size_t(x)) * size_t(bands);
      const int32_t r = sample(i);
      grid.columns[x][y] = Pixel{r, colour ? sample(i + 1) : r, colour ? sample(i + 2) : r,
                                 alpha ? sample(i + size_t(bands) - 1) : 255};
    }
  return true;
}

}  // namespace

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

ImageLibrary::ImageLibrary(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) vips_error_exit("cannot start libvips");
  // Every file is read once; a cache would only hold memory.
  vips_cache_set_max(0);
  // Decoders warn about each damaged tile before the error that reading reports.
  g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
}

ImageLibrary::~ImageLibrary() { vips_shutdown(); }

bool read_image(const std::string& path, PixelGrid& grid, std::string& error) {
  grid.clear();
  std::lock_guard<std::mutex> lock(library_mutex);
  // Opening first gives the system's reason (missing, no permission) in plain words.
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  const bool folder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  close(fd);
  if (folder) {
    error = "is a folder, not an image file";
    return false;
  }
  if (vips_foreign_find_load(path.c_str()) == nullptr) {
    vips_error_clear();
    error = "not an image file in a format this program reads";
    return false;
  }
  // A cut-off file is an error, not an image with grey or black rows at the bottom.
  ImageHandle loaded(vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, nullptr));
  if (loaded == nullptr) {
    error = "damaged or truncated file (" + library_error("cannot be decoded") + ")";
    return false;
  }
  VipsImage* rotated = nullptr;
  if (vips_autorot(loaded.get(), &rotated, nullptr) != 0) {
    error = library_error("cannot be turned upright");
    return false;
  }
  ImageHandle upright(rotated);
  if (!copy_pixels(upright.get(), grid, error)) {
    grid.clear();
    return false;
  }
  return true;
}

bool can_write(const std::string& path) {
  std::lock_guard<std::mutex> lock(library_mutex);
  const bool found = vips_foreign_find_save(path.c_str()) != nullptr;
  vips_error_clear();
  return found;
}

bool write_image(const std::string& path, const PixelGrid& grid, std::string& error) {
  const size_t pixels = size_t(grid.width) * size_t(grid.height);
  std::unique_ptr<uint8_t[]> data(new uint8_t[pixels * 4]);
  for (int32_t y = 0; y < grid.height; ++y)
    for (int32_t x = 0; x < grid.width; ++x) {
      const Pixel& q = grid.columns[x][y];
      uint8_t* p = data.get() + (size_t(y) * size_t(grid.width) + size_t(x)) * 4;
      p[0] = uint8_t(q.r), p[1] = uint8_t(q.g), p[2] = uint8_t(q.b), p[3] = uint8_t(q.a);
    }

  std::lock_guard<std::mutex> lock(library_mutex);
  ImageHandle image(vips_image_new_from_memory(data.get(), pixels * 4, grid.width, grid.height, 4,
                                               VIPS_FORMAT_UCHAR));
  if (image == nullptr) {
    error = library_error("out of memory");
    return false;
  }
  image->Type = VIPS_INTERPRETATION_sRGB;

  // A hidden name beside the output, so the rename stays within one file system; it
  // keeps the output's extension, by which libvips picks the format.
  const std::string extension = extension_of(path);
  std::string temporary = folder_of(path) + "/.shardweave-XXXXXX" + extension;
  const int fd = mkstemps(&temporary[0], int(extension.size()));
  if (fd < 0) {
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
  }
  // mkstemps makes the file private; an output gets the permissions a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  close(fd);
  bool ok = vips_image_write_to_file(image.get(), temporary.c_str(), nullptr) == 0;
  if (!ok) error = library_error("cannot be written");
  if (ok) {
    // On disk before the rename, so a crash cannot leave a renamed but empty file.
    const int sync_fd = open(temporary.c_str(), O_RDONLY);
    ok = sync_fd >= 0 && fsync(sync_fd) == 0;
    if (!ok) error = std::strerror(errno);
    if (sync_fd >= 0) close(sync_fd);
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}
