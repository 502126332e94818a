// Reading and writing through GdkPixbuf, and the rename that puts an output in place.
#include "cli/image_io.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufHandle = std::unique_ptr<GdkPixbuf, Unref>;

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// GdkPixbuf's messages repeat the file name ("Failed to load image “f”: reason");
// the caller names the file itself.
std::string without_file_name(const std::string& message) {
  const std::string quote_colon = "\u201d: ";
  const size_t at = message.find(quote_colon);
  return at == std::string::npos ? message : message.substr(at + quote_colon.size());
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The format GdkPixbuf detects from the file's first bytes, or "" when it knows none.
std::string sniffed_format(const std::string& path) {
  GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
  if (format == nullptr) return "";
  gchar* name = gdk_pixbuf_format_get_name(format);
  std::string result = name;
  g_free(name);
  return result;
}

bool jpeg_file_complete(const std::string& path) {
  gchar* contents = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &size, nullptr)) return false;
  const bool complete = jpeg_stream_complete(reinterpret_cast<const unsigned char*>(contents), size);
  g_free(contents);
  return complete;
}

gboolean write_to_file(const gchar* buffer, gsize count, GError** error, gpointer data) {
  if (std::fwrite(buffer, 1, count, static_cast<FILE*>(data)) == count) return TRUE;
  g_set_error_literal(error, G_FILE_ERROR, g_file_error_from_errno(errno), std::strerror(errno));
  return FALSE;
}

}  // namespace

bool jpeg_stream_complete(const unsigned char* data, size_t size) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t pos = 2;
  while (pos < size) {
    if (data[pos] != 0xFF) return false;
    while (pos < size && data[pos] == 0xFF) ++pos;  // fill bytes before a marker
    if (pos >= size) return false;
    const unsigned char marker = data[pos++];
    if (marker == 0xD9) return true;
    if ((marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;  // no length field
    if (pos + 2 > size) return false;
    pos += (size_t(data[pos]) << 8) | data[pos + 1];
    if (marker != 0xDA) continue;
    // Entropy-coded data follows a scan header: a 0xFF in it is followed by 0 (a stuffed
    // byte) or a restart marker; anything else starts the next marker.
    while (pos + 1 < size &&
           !(data[pos] == 0xFF && data[pos + 1] != 0 && !(data[pos + 1] >= 0xD0 && data[pos + 1] <= 0xD7)))
      ++pos;
    if (pos + 1 >= size) return false;
  }
  return false;
}

bool read_image(const std::string& path, PixelGrid& grid, std::string& error) {
  grid.clear();
  if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    error = "is a folder, not an image file";
    return false;
  }
  // Opening first gives the system's reason (missing, no permission) in plain words.
  FILE* probe = std::fopen(path.c_str(), "rb");
  if (probe == nullptr) {
    error = std::strerror(errno);
    return false;
  }
  unsigned char magic[2] = {0, 0};
  const bool jpeg = std::fread(magic, 1, 2, probe) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
  std::fclose(probe);
  GError* raw_error = nullptr;
  PixbufHandle loaded(gdk_pixbuf_new_from_file(path.c_str(), &raw_error));
  ErrorHandle load_error(raw_error);
  if (loaded == nullptr) {
    if (load_error && load_error->domain == GDK_PIXBUF_ERROR &&
        load_error->code == GDK_PIXBUF_ERROR_UNKNOWN_TYPE) {
      error = "not an image file in a format this program reads";
    } else {
      const std::string format = sniffed_format(path);
      error = "damaged or truncated " + (format.empty() ? std::string("image") : upper(format)) + " file";
      if (load_error) error += std::string(" (") + without_file_name(load_error->message) + ")";
    }
    return false;
  }
  if (jpeg && !jpeg_file_complete(path)) {
    error = "truncated JPEG file: the image data stops before its end";
    return false;
  }
  // The orientation tag of JPEG and TIFF files; a copy when the tag asks for a turn.
  PixbufHandle upright(gdk_pixbuf_apply_embedded_orientation(loaded.get()));
  if (upright == nullptr) {
    error = "out of memory";
    return false;
  }
  loaded.reset();

  GdkPixbuf* pixbuf = upright.get();
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    error = "unsupported pixel layout";
    return false;
  }
  const int32_t w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const ptrdiff_t stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  grid.resize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    const guchar* p = data + ptrdiff_t(y) * stride;
    for (int32_t x = 0; x < w; ++x, p += channels)
      grid.columns[x][y] = Pixel{p[0], p[1], p[2], alpha ? p[3] : 255};
  }
  return true;
}

std::string output_format(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  const std::string extension = lower(path.substr(dot + 1));
  std::string result;
  GSList* formats = gdk_pixbuf_get_formats();
  for (GSList* f = formats; f != nullptr && result.empty(); f = f->next) {
    auto* format = static_cast<GdkPixbufFormat*>(f->data);
    if (!gdk_pixbuf_format_is_writable(format)) continue;
    gchar** extensions = gdk_pixbuf_format_get_extensions(format);
    for (gchar** e = extensions; *e != nullptr; ++e)
      if (extension == lower(*e)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        result = name;
        g_free(name);
        break;
      }
    g_strfreev(extensions);
  }
  g_slist_free(formats);
  return result;
}

bool write_image(const std::string& path, const std::string& format, const PixelGrid& grid,
                 std::string& error) {
  PixbufHandle pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, grid.width, grid.height));
  if (pixbuf == nullptr) {
    error = "out of memory";
    return false;
  }
  const ptrdiff_t stride = gdk_pixbuf_get_rowstride(pixbuf.get());
  guchar* data = gdk_pixbuf_get_pixels(pixbuf.get());
  for (int32_t y = 0; y < grid.height; ++y) {
    guchar* p = data + ptrdiff_t(y) * stride;
    for (int32_t x = 0; x < grid.width; ++x, p += 4) {
      const Pixel& q = grid.columns[x][y];
      p[0] = guchar(q.r), p[1] = guchar(q.g), p[2] = guchar(q.b), p[3] = guchar(q.a);
    }
  }

  // A hidden name beside the output, so the rename stays within one file system.
  std::string temporary = folder_of(path) + "/.shardweave-XXXXXX";
  const int fd = mkstemp(&temporary[0]);
  if (fd < 0) {
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
  }
  // mkstemp makes the file private; an output gets the permissions a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    error = std::strerror(errno);
    close(fd);
    unlink(temporary.c_str());
    return false;
  }
  GError* raw_error = nullptr;
  bool ok = gdk_pixbuf_save_to_callback(pixbuf.get(), write_to_file, file, format.c_str(),
                                        &raw_error, nullptr);
  ErrorHandle save_error(raw_error);
  if (!ok) error = save_error ? save_error->message : "cannot be written";
  if (ok && (std::fflush(file) != 0 || fsync(fileno(file)) != 0)) {
    ok = false;
    error = std::strerror(errno);
  }
  if (std::fclose(file) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) unlink(temporary.c_str());
  return ok;
}
