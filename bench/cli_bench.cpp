// The yardsticks of bench/cli_bench.sh.
//   cli_bench floor OUT_DIR RAW_DIR IN...
//                                   libvips decodes each IN and encodes its result, stored
//                                   uncompressed as RAW_DIR/NAME.v, as OUT_DIR/NAME.png:
//                                   the codecs' share of a batch and nothing else
//   cli_bench raw RAW_DIR PNG...    stores each PNG as RAW_DIR/NAME.v for the floor
//   cli_bench work IN NB_CELL...    the tool's work between decode and encode (the mosaic
//                                   painted over the decoded pixels) against OpenCV's L1
//                                   labels plus fill on the same buffer, taking turns;
//                                   prints one table row per cell count
#include <malloc.h>
#include <sys/mman.h>
#include <vips/vips.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/mosaic.h"
#include "engine/sampling.h"

#ifdef SHARDWEAVE_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

std::string stem(const std::string& path) {
  std::string name = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  return name.substr(0, name.rfind('.'));
}

int floor_job(int argc, char** argv) {
  const std::string out = argv[2], raw = argv[3];
  for (int i = 4; i < argc; ++i) {
    VipsImage* in = vips_image_new_from_file(argv[i], "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    size_t size = 0;
    void* decoded = in != nullptr ? vips_image_write_to_memory(in, &size) : nullptr;
    if (decoded == nullptr) vips_error_exit("floor: %s", argv[i]);
    g_free(decoded);
    g_object_unref(in);
    VipsImage* result = vips_image_new_from_file((raw + "/" + stem(argv[i]) + ".v").c_str(), nullptr);
    if (result == nullptr || vips_image_write_to_file(result, (out + "/" + stem(argv[i]) + ".png").c_str(), nullptr) != 0)
      vips_error_exit("floor: %s", argv[i]);
    g_object_unref(result);
  }
  return 0;
}

int raw_job(int argc, char** argv) {
  for (int i = 3; i < argc; ++i) {
    VipsImage* in = vips_image_new_from_file(argv[i], nullptr);
    if (in == nullptr || vips_image_write_to_file(in, (std::string(argv[2]) + "/" + stem(argv[i]) + ".v").c_str(), nullptr) != 0)
      vips_error_exit("raw: %s", argv[i]);
    g_object_unref(in);
  }
  return 0;
}

// Memory handed out by the system just before a job, so that no job pays for pages the
// host took back during a pause.
void touch_memory(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return;
  std::memset(p, 1, bytes);
  munmap(p, bytes);
}

int work_job(int argc, char** argv) {
  VipsImage* in = vips_image_new_from_file(argv[2], "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
  size_t size = 0;
  void* decoded = in ? vips_image_write_to_memory(in, &size) : nullptr;
  if (decoded == nullptr) vips_error_exit("work: %s", argv[2]);
  const int32_t W = in->Xsize, H = in->Ysize, bands = in->Bands;
  const std::vector<unsigned char> pristine(static_cast<unsigned char*>(decoded), static_cast<unsigned char*>(decoded) + size);
  g_free(decoded);
  std::vector<unsigned char> pixels(size);
  const double count = double(W) * double(H);
  constexpr int ROUNDS = 7;
  constexpr double TARGET = 0.6;
#ifdef SHARDWEAVE_HAVE_OPENCV
  cv::setNumThreads(1);
#endif
  std::printf("| buffer | cells | tool ns/px | OpenCV labels + fill ns/px | ratio | target | met |\n|---|---|---|---|---|---|---|\n");
  for (int a = 3; a < argc; ++a) {
    const int32_t n = std::atoi(argv[a]);
    std::vector<double> ours, theirs;
    for (int r = 0; r < ROUNDS; ++r) {
      std::memcpy(pixels.data(), pristine.data(), size);
      touch_memory(size_t(W) * size_t(H) * 24);
      ImageBuffer buffer;
      buffer.data = pixels.data();
      buffer.width = W, buffer.height = H;
      buffer.pixel_bytes = size_t(bands), buffer.row_bytes = size_t(W) * size_t(bands);
      NullProgress quiet;
      SampleRand rand;
      auto start = Clock::now();
      mosaic_pass_buffer(buffer, buffer, n, 3, quiet, rand, nullptr, 1);
      ours.push_back(std::chrono::duration<double>(Clock::now() - start).count());
#ifdef SHARDWEAVE_HAVE_OPENCV
      std::memcpy(pixels.data(), pristine.data(), size);
      touch_memory(size_t(W) * size_t(H) * 24);
      start = Clock::now();
      {
        // The seeds as the tool draws them, a mask of zeros there, labels, then each
        // label painted with its seed's colour over the same buffer.
        cv::Mat mask(H, W, CV_8U, cv::Scalar(1));
        SampleRand seeds;
        std::vector<int32_t> sx(static_cast<size_t>(n)), sy(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
          sx[size_t(i)] = sample_coordinate(seeds.next(), W);
          sy[size_t(i)] = sample_coordinate(seeds.next(), H);
          mask.at<uint8_t>(sy[size_t(i)], sx[size_t(i)]) = 0;
        }
        cv::Mat distance, labels;
        cv::distanceTransform(mask, distance, labels, cv::DIST_L1, 3, cv::DIST_LABEL_PIXEL);
        std::vector<unsigned char> colour((size_t(n) + 1) * size_t(bands));
        for (int32_t i = 0; i < n; ++i)
          std::memcpy(&colour[size_t(labels.at<int32_t>(sy[size_t(i)], sx[size_t(i)])) * size_t(bands)],
                      &pixels[(size_t(sy[size_t(i)]) * size_t(W) + size_t(sx[size_t(i)])) * size_t(bands)], size_t(bands));
        for (int32_t y = 0; y < H; ++y) {
          const int32_t* l = labels.ptr<int32_t>(y);
          unsigned char* o = &pixels[size_t(y) * size_t(W) * size_t(bands)];
          for (int32_t x = 0; x < W; ++x, o += bands) std::memcpy(o, &colour[size_t(l[x]) * size_t(bands)], size_t(bands));
        }
      }
      theirs.push_back(std::chrono::duration<double>(Clock::now() - start).count());
#endif
    }
    const double mine = median(ours) * 1e9 / count;
    if (theirs.empty()) {
      std::printf("| %dx%d, %d B/px | %d | %.2f | - | - | %.1f | not measured (no OpenCV) |\n", W, H, bands, n, mine, TARGET);
    } else {
      const double cv_ns = median(theirs) * 1e9 / count, ratio = mine / cv_ns;
      std::printf("| %dx%d, %d B/px | %d | %.2f | %.2f | %.2f | %.1f | %s |\n", W, H, bands, n, mine, cv_ns, ratio, TARGET,
                  ratio <= TARGET ? "yes" : "no");
    }
    std::fflush(stdout);
  }
  g_object_unref(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 20);
  if (VIPS_INIT(argv[0]) != 0) vips_error_exit("cannot start libvips");
  vips_cache_set_max(0);
  if (argc >= 5 && std::strcmp(argv[1], "floor") == 0) return floor_job(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "raw") == 0) return raw_job(argc, argv);
  if (argc >= 4 && std::strcmp(argv[1], "work") == 0) return work_job(argc, argv);
  std::fprintf(stderr, "usage: cli_bench floor OUT_DIR RAW_DIR IN... | raw RAW_DIR PNG... | work IN NB_CELL...\n");
  return 2;
}
