// Reading and writing through libvips, and the rename that puts an output in place.
#include "cli/image_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "cli/sample_depth.h"

namespace {

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
using ImageHandle = std::unique_ptr<VipsImage, Unref>;
using SourceHandle = std::unique_ptr<VipsSource, Unref>;

// libvips keeps one error buffer for the process; taking a message and clearing it is
// one step, so two files failing at once do not clear each other's text.
std::mutex error_mutex;

// The last libvips message, first line only, without the "loader: " prefix, then cleared.
std::string library_error(const char* fallback) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(error_mutex);
    text = vips_error_buffer();
    vips_error_clear();
  }
  const size_t newline = text.find('\n');
  if (newline != std::string::npos) text.resize(newline);
  const size_t colon = text.find(": ");
  if (colon != std::string::npos && text.find(' ') > colon) text = text.substr(colon + 2);
  if (text.empty()) text = fallback;
  return text;
}

bool mentions_memory(const std::string& text) { return text.find("out of memory") != std::string::npos; }

mode_t process_umask = 022;

// Temporary outputs not yet renamed into place, for the signal thread to remove. The
// thread takes the mutex and never gives it back, so no rename can follow its cleanup.
std::mutex temporary_mutex;
std::vector<std::string> temporary_files;

void forget_temporary(const std::string& name) {
  auto at = std::find(temporary_files.begin(), temporary_files.end(), name);
  if (at != temporary_files.end()) temporary_files.erase(at);
}

void on_eval(VipsImage*, VipsProgress* state, void* data) {
  const auto& progress = *static_cast<const StageProgress*>(data);
  if (progress && state->tpels > 0) progress(double(state->npels) / double(state->tpels));
}

// Reports libvips' progress in evaluating `image` while the object lives.
class EvalWatch {
public:
  EvalWatch(VipsImage* image, const StageProgress& progress) : image_(image) {
    if (!progress) return;
    vips_image_set_progress(image, TRUE);
    handler_ = g_signal_connect(image, "eval", G_CALLBACK(on_eval), const_cast<StageProgress*>(&progress));
  }
  ~EvalWatch() {
    if (handler_ != 0) g_signal_handler_disconnect(image_, handler_);
  }
  EvalWatch(const EvalWatch&) = delete;
  EvalWatch& operator=(const EvalWatch&) = delete;

private:
  VipsImage* image_;
  gulong handler_ = 0;
};

// Reads a stream to its end into `bytes`, refusing one longer than STREAM_CAP or one whose
// start no loader knows.
bool read_stream(int fd, std::string& bytes, std::string& error) {
  constexpr size_t CHUNK = size_t(1) << 16;
  bool sniffed = false;
  for (;;) {
    if (bytes.size() >= STREAM_CAP) {
      error = "more than " + std::to_string(STREAM_CAP >> 20) +
              " MiB read from a stream without reaching its end; give the file by name";
      return false;
    }
    const size_t have = bytes.size();
    bytes.resize(have + CHUNK);
    const ssize_t got = read(fd, &bytes[have], CHUNK);
    if (got < 0 && errno == EINTR) {
      bytes.resize(have);
      continue;
    }
    if (got < 0) {
      error = std::strerror(errno);
      return false;
    }
    bytes.resize(have + size_t(got));
    // Once the start is in, a stream that no reader knows is refused without reading on:
    // /dev/zero has no end.
    if (!sniffed && (bytes.size() >= CHUNK || got == 0)) {
      sniffed = true;
      if (bytes.empty() || vips_foreign_find_load_buffer(bytes.data(), bytes.size()) == nullptr) {
        vips_error_clear();
        error = "not an image file in a format this program reads";
        return false;
      }
    }
    if (got == 0) return true;
  }
}

// Colour spaces that libvips converts to sRGB; grey and RGB in 8 or 16 bits are read as is.
bool needs_conversion(const VipsImage* image) {
  if (image->Coding != VIPS_CODING_NONE) return true;
  switch (image->Type) {
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
    case VIPS_INTERPRETATION_LCH:
    case VIPS_INTERPRETATION_CMC:
    case VIPS_INTERPRETATION_XYZ:
    case VIPS_INTERPRETATION_YXY:
    case VIPS_INTERPRETATION_HSV:
    case VIPS_INTERPRETATION_scRGB:
      return true;
    default:
      return false;
  }
}

// vips_colourspace, except that the alpha of a LabS image (which this libvips fills with
// the 16-bit unsigned value in a signed short) becomes 8-bit alpha, not 0.
int convert_to_srgb(VipsImage* in, VipsImage** out) {
  if (in->Type != VIPS_INTERPRETATION_LABS || in->Bands <= 3 || in->Coding != VIPS_CODING_NONE)
    return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
  VipsImage *colour = nullptr, *srgb = nullptr, *extra = nullptr, *unsigned_extra = nullptr, *scaled = nullptr,
            *alpha = nullptr;
  const int failed = vips_extract_band(in, &colour, 0, "n", 3, nullptr) ||
                     vips_colourspace(colour, &srgb, VIPS_INTERPRETATION_sRGB, nullptr) ||
                     vips_extract_band(in, &extra, 3, "n", in->Bands - 3, nullptr) ||
                     vips_copy(extra, &unsigned_extra, "format", VIPS_FORMAT_USHORT, nullptr) ||
                     vips_linear1(unsigned_extra, &scaled, 1.0 / 257.0, 0.5, nullptr) ||
                     vips_cast_uchar(scaled, &alpha, nullptr) || vips_bandjoin2(srgb, alpha, out, nullptr);
  for (VipsImage* image : {colour, srgb, extra, unsigned_extra, scaled, alpha})
    if (image != nullptr) g_object_unref(image);
  return failed;
}

int orientation_of(VipsImage* image) {
  int orientation = 1;
  if (vips_image_get_typeof(image, VIPS_META_ORIENTATION) != 0 &&
      vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) != 0) {
    vips_error_clear();
    orientation = 1;
  }
  return orientation;
}

}  // namespace

void Image::Free::operator()(unsigned char* p) const { g_free(p); }

ImageLibrary::ImageLibrary(const char* argv0) {
  if (VIPS_INIT(argv0) != 0) vips_error_exit("cannot start libvips");
  // Every file is read once; a cache would only hold memory.
  vips_cache_set_max(0);
  // With several workers on one image, this libvips sometimes loses the error that a
  // cut-off PNG or JPEG raises and hands over the rows it has, black below: decoding
  // reads its rows on the calling thread, and the writers' pipelines, which only copy
  // pixels into the encoder, get one worker. Files in a batch run side by side instead.
  vips_concurrency_set(1);
  // Decoders warn about each damaged tile before the error that reading reports, and
  // GObject about the impossible sizes that a damaged header sets; the error says it.
  for (const char* domain : {"VIPS", "GLib-GObject"})
    g_log_set_handler(domain, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                      [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
  process_umask = umask(0);
  umask(process_umask);
}

ImageLibrary::~ImageLibrary() { vips_shutdown(); }

InputImage::InputImage() = default;

InputImage::~InputImage() {
  if (image_ != nullptr) g_object_unref(image_);
}

// Orientations 5 to 8 turn the image a quarter.
int32_t InputImage::width() const { return orientation_ >= 5 ? image_->Ysize : image_->Xsize; }
int32_t InputImage::height() const { return orientation_ >= 5 ? image_->Xsize : image_->Ysize; }
int InputImage::bands() const { return image_->Bands; }

size_t InputImage::decode_bytes() const {
  const size_t samples = size_t(image_->Xsize) * size_t(image_->Ysize) * size_t(image_->Bands);
  return samples * (wide_ ? 2 : 1) + (orientation_ > 1 ? samples : 0);
}

bool InputImage::open(const std::string& path, std::string& error) {
  const bool standard_input = path == "-";
  // Opened once: a FIFO's writer is gone after its first reader closes it.
  const int fd = standard_input ? dup(STDIN_FILENO) : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "is a folder, not an image file";
    return false;
  }

  // A cut-off file is an error, not an image with grey or black rows at the bottom.
  ImageHandle loaded;
  if (S_ISREG(info.st_mode)) {
    // Read through the descriptor, so that a name is never parsed for load options.
    SourceHandle source(vips_source_new_from_descriptor(fd));
    if (source != nullptr && vips_foreign_find_load_source(source.get()) != nullptr) {
      loaded.reset(vips_image_new_from_source(source.get(), "", "fail_on", VIPS_FAIL_ON_TRUNCATED, "access",
                                              VIPS_ACCESS_SEQUENTIAL, nullptr));
    } else if (vips_foreign_find_load(path.c_str()) != nullptr) {
      // Loaders of files only, and files whose start is right but whose rest a source
      // loader cannot make sense of (a TIFF cut before its directory).
      loaded.reset(vips_image_new_from_file(path.c_str(), "fail_on", VIPS_FAIL_ON_TRUNCATED, "access",
                                            VIPS_ACCESS_SEQUENTIAL, nullptr));
    } else {
      vips_error_clear();
      error = info.st_size == 0 ? "not an image file (it is empty)" : "not an image file in a format this program reads";
      return false;
    }
  } else {
    if (!read_stream(fd, stream_, error)) return false;
    loaded.reset(vips_image_new_from_buffer(stream_.data(), stream_.size(), "", "fail_on",
                                            VIPS_FAIL_ON_TRUNCATED, "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  }
  if (loaded == nullptr) {
    const std::string reason = library_error("unreadable header");
    error = mentions_memory(reason) ? "out of memory" : "damaged or truncated file (" + reason + ")";
    return false;
  }

  // Some loaders hand over a header of 0 x 0 or less when the file declares it.
  if (loaded->Xsize < 1 || loaded->Ysize < 1) {
    error = "damaged or truncated file (it declares " + std::to_string(loaded->Xsize) + " x " +
            std::to_string(loaded->Ysize) + " pixels)";
    return false;
  }
  if (loaded->Type == VIPS_INTERPRETATION_CMYK) {
    error = "CMYK images are not supported; convert the file to RGB first";
    return false;
  }
  ImageHandle converted;
  if (needs_conversion(loaded.get())) {
    const char* kind = loaded->Coding == VIPS_CODING_RAD ? "Radiance"
                                                          : vips_enum_nick(VIPS_TYPE_INTERPRETATION, loaded->Type);
    VipsImage* out = nullptr;
    if (convert_to_srgb(loaded.get(), &out) != 0) {
      error = std::string("cannot convert its colours (") + kind + ") to sRGB: " + library_error("no conversion");
      return false;
    }
    converted.reset(out);
  } else {
    converted = std::move(loaded);
  }

  const int bands = converted->Bands;
  const VipsBandFormat format = converted->BandFmt;
  if (bands < 1 || bands > 4 || (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT)) {
    error = "unsupported pixel layout (" + std::to_string(bands) + " channels of " +
            vips_enum_nick(VIPS_TYPE_BAND_FORMAT, format) + "); 8 or 16 bits of grey or RGB are read";
    return false;
  }
  wide_ = format == VIPS_FORMAT_USHORT;

  orientation_ = orientation_of(converted.get());
  image_ = converted.release();
  return true;
}

namespace {

// Reads `image` top to bottom into `pixels`, strip by strip, on the calling thread.
bool read_rows(VipsImage* image, unsigned char* pixels, const StageProgress& progress, double from, double to) {
  const size_t row = VIPS_IMAGE_SIZEOF_LINE(image);
  const std::unique_ptr<VipsRegion, Unref> region(vips_region_new(image));
  constexpr int STRIP = 64;
  for (int y = 0; y < image->Ysize; y += STRIP) {
    const VipsRect strip{0, y, image->Xsize, std::min(STRIP, image->Ysize - y)};
    if (vips_region_prepare(region.get(), &strip) != 0) return false;
    for (int i = 0; i < strip.height; ++i)
      std::memcpy(pixels + size_t(y + i) * row, VIPS_REGION_ADDR(region.get(), 0, y + i), row);
    if (progress) progress(from + (to - from) * double(y + strip.height) / double(image->Ysize));
  }
  return true;
}

}  // namespace

bool InputImage::decode(Image& image, const StageProgress& progress, std::string& error) {
  const size_t samples = size_t(image_->Xsize) * size_t(image_->Ysize) * size_t(image_->Bands);
  std::unique_ptr<unsigned char, Image::Free> pixels(static_cast<unsigned char*>(g_try_malloc(samples * (wide_ ? 2 : 1))));
  if (pixels == nullptr) {
    error = "out of memory";
    return false;
  }
  const double read_end = orientation_ > 1 ? 0.8 : 1.0;
  if (!read_rows(image_, pixels.get(), progress, 0.0, read_end)) {
    const std::string reason = library_error("cannot be decoded");
    error = mentions_memory(reason) ? "out of memory" : "damaged or truncated file (" + reason + ")";
    return false;
  }
  if (wide_) narrow_samples(reinterpret_cast<const uint16_t*>(pixels.get()), pixels.get(), samples);
  image.width = image_->Xsize, image.height = image_->Ysize, image.bands = image_->Bands;
  if (orientation_ > 1) {
    // Turned upright from the decoded pixels, as libvips' autorot turns the file's.
    ImageHandle stored(vips_image_new_from_memory(pixels.get(), samples, image.width, image.height, image.bands,
                                                  VIPS_FORMAT_UCHAR));
    VipsImage* upright = nullptr;
    if (stored != nullptr) vips_image_set_int(stored.get(), VIPS_META_ORIENTATION, orientation_);
    if (stored == nullptr || vips_autorot(stored.get(), &upright, nullptr) != 0) {
      error = library_error("cannot be turned upright");
      return false;
    }
    const ImageHandle turned(upright);
    std::unique_ptr<unsigned char, Image::Free> turned_pixels(static_cast<unsigned char*>(g_try_malloc(samples)));
    if (turned_pixels == nullptr) {
      error = "out of memory";
      return false;
    }
    if (!read_rows(turned.get(), turned_pixels.get(), progress, read_end, 1.0)) {
      error = library_error("cannot be turned upright");
      return false;
    }
    pixels = std::move(turned_pixels);
    image.width = turned->Xsize, image.height = turned->Ysize;
  }
  image.pixels = std::move(pixels);
  return true;
}

std::string format_name(const std::string& extension) {
  std::string name = extension;
  if (!name.empty() && name[0] == '.') name.erase(0, 1);
  for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

bool can_write(const std::string& format) {
  if (format.empty() || format.find_first_of("/[]") != std::string::npos) return false;
  const std::string suffix = "." + format;
  const char* saver = vips_foreign_find_save_target(suffix.c_str());
  if (saver == nullptr) saver = vips_foreign_find_save_buffer(suffix.c_str());
  vips_error_clear();
  if (saver == nullptr) return false;
  // Matrix and CSV writers take one band only.
  const auto* save_class = reinterpret_cast<const VipsForeignSaveClass*>(vips_class_find("VipsForeignSave", saver));
  return save_class != nullptr && save_class->saveable != VIPS_SAVEABLE_MONO;
}

namespace {

// The image as RGBA 8-bit, the layer the plug-in makes: grey repeated into R, G and B,
// alpha 255 where the input had none.
bool to_rgba(const Image& image, ImageHandle& rgba, std::string& error) {
  const size_t bytes = size_t(image.width) * size_t(image.height) * size_t(image.bands);
  ImageHandle in(vips_image_new_from_memory(image.pixels.get(), bytes, image.width, image.height,
                                            image.bands, VIPS_FORMAT_UCHAR));
  if (in == nullptr) {
    error = library_error("out of memory");
    return false;
  }
  VipsImage* out = nullptr;
  int failed = 0;
  if (image.bands == 4) {
    g_object_ref(in.get());
    out = in.get();
  } else if (image.bands == 3) {
    failed = vips_bandjoin_const1(in.get(), &out, 255.0, nullptr);
  } else {
    VipsImage* grey = nullptr;
    VipsImage* alpha = nullptr;
    failed = vips_extract_band(in.get(), &grey, 0, nullptr);
    if (failed == 0 && image.bands == 2) failed = vips_extract_band(in.get(), &alpha, 1, nullptr);
    if (failed == 0) {
      VipsImage* parts[4] = {grey, grey, grey, alpha};
      if (alpha != nullptr) {
        failed = vips_bandjoin(parts, &out, 4, nullptr);
      } else {
        VipsImage* rgb = nullptr;
        failed = vips_bandjoin(parts, &rgb, 3, nullptr) || vips_bandjoin_const1(rgb, &out, 255.0, nullptr);
        if (rgb != nullptr) g_object_unref(rgb);
      }
    }
    if (grey != nullptr) g_object_unref(grey);
    if (alpha != nullptr) g_object_unref(alpha);
  }
  if (failed != 0) {
    error = library_error("cannot be prepared for writing");
    return false;
  }
  rgba.reset(out);
  rgba->Type = VIPS_INTERPRETATION_sRGB;
  return true;
}

bool write_all(int fd, const unsigned char* data, size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t put = write(fd, data, std::min<size_t>(size, size_t(1) << 30));
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      error = std::strerror(errno);
      return false;
    }
    data += put, size -= size_t(put);
  }
  return true;
}

std::string folder_part(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool write_image(const std::string& path, const std::string& format, const Image& image,
                 const StageProgress& progress, bool keep_existing, std::string& error) {
  ImageHandle rgba;
  if (!to_rgba(image, rgba, error)) return false;
  void* encoded = nullptr;
  size_t size = 0;
  const std::string suffix = "." + format;
  int failed;
  {
    EvalWatch watch(rgba.get(), progress);
    failed = vips_image_write_to_buffer(rgba.get(), suffix.c_str(), &encoded, &size, nullptr);
  }
  if (failed != 0) {
    error = "cannot be written as " + format + ": " + library_error("the writer failed");
    return false;
  }
  const std::unique_ptr<unsigned char, Image::Free> bytes(static_cast<unsigned char*>(encoded));

  if (path == "-") return write_all(STDOUT_FILENO, bytes.get(), size, error);

  // A replaced output keeps its permission bits; a new one gets those a new file would.
  struct stat old {};
  const bool replaces = stat(path.c_str(), &old) == 0;
  if (replaces && S_ISDIR(old.st_mode)) {
    error = std::strerror(EISDIR);
    return false;
  }
  // A device or a FIFO (/dev/null, a pipe's name) is written into, never replaced.
  if (replaces && !S_ISREG(old.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
      error = std::strerror(errno);
      return false;
    }
    const bool ok = write_all(fd, bytes.get(), size, error);
    return close(fd) == 0 && ok;
  }
  const mode_t mode = replaces ? (old.st_mode & 07777) : (0666 & ~process_umask);

  // A hidden name beside the output, so that the rename stays within one file system.
  std::string temporary = folder_part(path) + "/.shardweave-XXXXXX";
  int fd;
  {
    std::lock_guard<std::mutex> lock(temporary_mutex);
    fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd >= 0) temporary_files.push_back(temporary);
  }
  if (fd < 0) {
    error = std::string("cannot create a file in its folder: ") + std::strerror(errno);
    return false;
  }
  bool ok = fchmod(fd, mode) == 0;
  if (!ok) error = std::strerror(errno);
  if (ok && replaces && (old.st_uid != getuid() || old.st_gid != getgid()))
    (void)!fchown(fd, old.st_uid, old.st_gid);  // where allowed; the bits are kept anyway
  ok = ok && write_all(fd, bytes.get(), size, error);
  // On disk before the rename, so a crash cannot leave a renamed but empty file.
  if (ok && fsync(fd) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    error = std::strerror(errno);
  }
  std::lock_guard<std::mutex> lock(temporary_mutex);
  if (ok && keep_existing) {
    if (renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
      // EEXIST: another run wrote it first, which is what --no-clobber leaves alone.
      ok = errno == EEXIST;
      if (!ok) error = std::strerror(errno);
      unlink(temporary.c_str());
    }
  } else if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
    ok = false;
    error = std::strerror(errno);
  }
  if (!ok) unlink(temporary.c_str());
  forget_temporary(temporary);
  return ok;
}

void remove_temporary_files_on_signals() {
  static sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::thread([] {
    int sig = 0;
    while (sigwait(&set, &sig) != 0) {
    }
    temporary_mutex.lock();  // held until the process ends
    for (const std::string& name : temporary_files) unlink(name.c_str());
    if (isatty(STDERR_FILENO)) std::fputs("\n", stderr);  // past the progress line
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(sig);
  }).detach();
}

std::string printable(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F, the C1 controls, are 0xC2 0x80..0x9F in UTF-8.
    const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    if (c >= 0x20 && c != 0x7F && c != '\\' && !c1) {
      out += char(c);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: {
        char hex[8];
        if (c1) {
          std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(static_cast<unsigned char>(text[++i])));
        } else {
          std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(c));
        }
        out += hex;
      }
    }
  }
  return out;
}
