// shardweave-cli: the cell mosaic on image files, one file or a batch, without GIMP.
// Each file gets a generator of its own in its initial state, so a file's output is the
// layer the plug-in makes from the same pixels.
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/image_io.h"
#include "cli/progress_bar.h"
#include "engine/mosaic.h"
#include "engine/sampling.h"

namespace {

constexpr char PROGRAM[] = "shardweave-cli";
constexpr int EXIT_FILE_FAILED = 1;  // at least one file could not be done
constexpr int EXIT_USAGE = 2;        // the command line is wrong; no file was touched

struct Options {
  int32_t nb_cell = 100;
  int32_t min_size = 3;
  int32_t jobs = 1;
  bool quiet = false;
  std::string output_dir;  // set: the batch form
  std::string format;      // batch output extension; png when empty
  std::vector<std::string> operands;
};

struct Task {
  std::string input, output;
};

void usage_error(const std::string& message) {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, message.c_str(),
               PROGRAM);
  std::exit(EXIT_USAGE);
}

void print_help() {
  std::printf(
      "Usage: %s [OPTION]... INPUT OUTPUT\n"
      "  or:  %s [OPTION]... -o DIR INPUT...\n"
      "Turn images into a cell mosaic: pseudo-random sample points, a cell grown around\n"
      "each, cells that stay too small dissolved into their neighbours, every cell painted\n"
      "with the colour under its sample. The result is the layer that the Shardweave\n"
      "plug-in makes in GIMP from the same pixels.\n"
      "\n"
      "The first form writes OUTPUT, in the format its extension names (.png, .jpg,\n"
      ".tif, .bmp, ...). The second writes DIR/NAME.png for every INPUT named NAME.EXT.\n"
      "\n"
      "  -c, --cells=N        number of sample points, one cell each (default 100, at least 1)\n"
      "  -m, --min-size=M     a cell survives when it claims more than M pixels besides\n"
      "                         its sample's own (default 3)\n"
      "  -o, --output-dir=DIR write the results of all INPUTs into the folder DIR\n"
      "  -f, --format=EXT     with -o, the results' format by extension (default png)\n"
      "  -j, --jobs=K         work on K files at once, one thread each (default 1)\n"
      "  -q, --quiet          no progress bar (it is shown only when stderr is a terminal)\n"
      "      --help           display this help and exit\n"
      "      --version        output version information and exit\n"
      "\n"
      "Inputs: PNG, JPEG, TIFF and the other formats libvips reads: grey or RGB, with or\n"
      "without alpha, 8 or 16 bits per channel; an image without alpha gets alpha 255.\n"
      "Results are RGBA where the format holds alpha. A result is written to a temporary\n"
      "file beside it and renamed into place, so a failure never leaves a partial image.\n"
      "\n"
      "Exit status: 0 if all files were done, 1 if some file failed (the others are still\n"
      "done), 2 if the command line is wrong (nothing is written then).\n",
      PROGRAM, PROGRAM);
}

// Whole-string decimal integer in [lowest, INT32_MAX].
int32_t parse_number(const char* text, const char* what, int32_t lowest) {
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0')
    usage_error(std::string("invalid ") + what + " '" + text + "': not a whole number");
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN)
    usage_error(std::string("invalid ") + what + " '" + text + "': out of range");
  if (value < lowest)
    usage_error(std::string("invalid ") + what + " '" + text + "': must be at least " +
                std::to_string(lowest));
  return int32_t(value);
}

Options parse_options(int argc, char** argv) {
  enum { OPT_HELP = 256, OPT_VERSION };
  static const option LONG_OPTIONS[] = {
      {"cells", required_argument, nullptr, 'c'},   {"min-size", required_argument, nullptr, 'm'},
      {"output-dir", required_argument, nullptr, 'o'}, {"format", required_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},    {"quiet", no_argument, nullptr, 'q'},
      {"help", no_argument, nullptr, OPT_HELP},     {"version", no_argument, nullptr, OPT_VERSION},
      {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;  // our own wording, with the hint to --help
  int c;
  while ((c = getopt_long(argc, argv, ":c:m:o:f:j:q", LONG_OPTIONS, nullptr)) != -1) {
    switch (c) {
      case 'c': options.nb_cell = parse_number(optarg, "cell count", 1); break;
      case 'm': options.min_size = parse_number(optarg, "minimum size", INT32_MIN); break;
      case 'o': options.output_dir = optarg; break;
      case 'f': options.format = optarg; break;
      case 'j': options.jobs = parse_number(optarg, "job count", 1); break;
      case 'q': options.quiet = true; break;
      case OPT_HELP: print_help(); std::exit(EXIT_SUCCESS);
      case OPT_VERSION:
        std::printf("%s (Shardweave) %s\n", PROGRAM, SHARDWEAVE_VERSION);
        std::exit(EXIT_SUCCESS);
      case ':':
        usage_error(std::string("option '") + argv[optind - 1] + "' requires an argument");
        break;
      default:
        if (optopt != 0) usage_error(std::string("invalid option -- '") + char(optopt) + "'");
        usage_error(std::string("unrecognized option '") + argv[optind - 1] + "'");
    }
  }
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  return options;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stem(const std::string& path) {
  const std::string name = base_name(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool same_file(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Turns the operands into tasks, refusing before any file is read what cannot work:
// a missing output folder, an unknown output format, two inputs with one output, an
// output that would replace an input the command line did not name as output.
std::vector<Task> plan(const Options& options) {
  std::vector<Task> tasks;
  if (options.output_dir.empty()) {
    if (!options.format.empty()) usage_error("--format goes with --output-dir");
    if (options.operands.size() < 2) usage_error("missing operand: INPUT and OUTPUT are needed");
    if (options.operands.size() > 2)
      usage_error("more than one input: name an output folder with -o DIR");
    const std::string& output = options.operands[1];
    if (!can_write(output))
      usage_error(output + ": no image format to write for this file name extension");
    if (!is_folder(folder_of(output)))
      usage_error(output + ": output folder '" + folder_of(output) + "' does not exist");
    tasks.push_back({options.operands[0], output});
    return tasks;
  }

  if (options.operands.empty()) usage_error("missing operand: no INPUT given");
  if (!is_folder(options.output_dir))
    usage_error("output folder '" + options.output_dir + "' does not exist");
  const std::string extension = options.format.empty() ? "png" : options.format;
  if (!can_write("x." + extension))
    usage_error("--format '" + extension + "': no image format to write by that name");
  for (const std::string& input : options.operands) {
    const std::string output = options.output_dir + "/" + stem(input) + "." + extension;
    for (const Task& earlier : tasks)
      if (earlier.output == output)
        usage_error(input + " and " + earlier.input + " would both be written as " + output);
    for (const std::string& other : options.operands)
      if (same_file(output, other)) usage_error(output + ": would overwrite the input " + other);
    tasks.push_back({input, output});
  }
  return tasks;
}

// The 32-bit arithmetic of the pass covers W * (H + 1) units of progress and packed
// pixel indices, and squared distances up to (W - 1)^2 + (H - 1)^2.
bool within_engine_range(int64_t w, int64_t h) {
  return w * (h + 1) <= INT32_MAX && (w - 1) * (w - 1) + (h - 1) * (h - 1) <= INT32_MAX;
}

// Does one file; on failure returns false with the message to print.
bool run_task(const Task& task, const Options& options, ProgressBoard& board, int32_t slot,
              std::string& message) {
  const std::string& failing = task.input;
  try {
    PixelGrid source;
    std::string reason;
    if (!read_image(task.input, source, reason)) {
      message = task.input + ": " + reason;
      return false;
    }
    if (!within_engine_range(source.width, source.height)) {
      message = task.input + ": " + std::to_string(source.width) + " x " +
                std::to_string(source.height) + " pixels is too large for the mosaic";
      return false;
    }
    board.start(slot, base_name(task.input), source.height);
    JobProgress progress(board, slot);
    SampleRand rand;
    // One grid: the mosaic is painted over the pixels it was read from.
    PixelGrid& mosaic = source;
    mosaic_pass_in_place(mosaic, options.nb_cell, options.min_size, progress, rand);
    if (!write_image(task.output, mosaic, reason)) {
      message = task.output + ": " + reason;
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    message = failing + ": out of memory";
  } catch (const std::exception& e) {
    message = failing + ": " + e.what();
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  ImageLibrary library(argv[0]);
  const Options options = parse_options(argc, argv);
  const std::vector<Task> tasks = plan(options);
  const int32_t jobs = std::min<int32_t>(options.jobs, int32_t(tasks.size()));
  ProgressBoard board(!options.quiet && isatty(STDERR_FILENO), int32_t(tasks.size()), jobs);

  std::atomic<size_t> next{0};
  std::atomic<int32_t> failures{0};
  auto worker = [&](int32_t slot) {
    for (size_t i = next++; i < tasks.size(); i = next++) {
      std::string message;
      const bool ok = run_task(tasks[i], options, board, slot, message);
      board.finish(slot);
      if (!ok) {
        ++failures;
        board.message(std::string(PROGRAM) + ": " + message);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int32_t slot = 1; slot < jobs; ++slot) threads.emplace_back(worker, slot);
  worker(0);
  for (std::thread& t : threads) t.join();
  board.close();
  return failures > 0 ? EXIT_FILE_FAILED : EXIT_SUCCESS;
}
