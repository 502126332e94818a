// shardweave-cli: the cell mosaic on image files, one file or a batch, without GIMP.
// Each file gets a generator of its own in its initial state, so a file's output is the
// layer the plug-in makes from the same pixels, whatever the other files and -j.
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "cli/image_io.h"
#include "cli/progress_bar.h"
#include "engine/available_memory.h"
#include "engine/bound.h"
#include "engine/memory.h"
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
  int32_t threads = 0;  // 0: the cores left to each job
  bool quiet = false;
  bool no_clobber = false;
  bool in_place = false;
  std::string output_dir;  // set: the batch form
  std::string format;      // output format by extension, without the dot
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

// A name as it goes into a message.
std::string shown(const std::string& name) { return printable(name); }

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
      ".tif, .webp, ...). The second writes DIR/NAME.png for every INPUT named NAME.EXT.\n"
      "INPUT '-' reads standard input; OUTPUT '-' writes standard output (PNG unless\n"
      "--format says otherwise).\n"
      "\n"
      "  -c, --cells=N        number of sample points, one cell each (default 100, at least 1)\n"
      "  -m, --min-size=M     a cell survives when it claims more than M pixels besides\n"
      "                         its sample's own (default 3)\n"
      "  -o, --output-dir=DIR write the results of all INPUTs into the folder DIR\n"
      "  -f, --format=EXT     the results' format by extension (default png); in the first\n"
      "                         form only for an OUTPUT without one, such as '-'\n"
      "  -j, --jobs=K         work on K files at once (default 1)\n"
      "  -t, --threads=T      at most T threads for each file's mosaic (default: the cores\n"
      "                         divided among the jobs; K times T never exceeds the cores)\n"
      "  -n, --no-clobber     leave an output that already exists, and its file, alone\n"
      "      --in-place       let an OUTPUT replace its own INPUT\n"
      "  -q, --quiet          no progress bar (it is shown only when stderr is a terminal)\n"
      "      --help           display this help and exit\n"
      "      --version        output version information and exit\n"
      "\n"
      "Inputs: PNG, JPEG, TIFF and the other formats libvips reads: grey or RGB, with or\n"
      "without alpha, 8 or 16 bits per channel; other colour spaces (CIELab, Radiance, ...)\n"
      "are converted to sRGB. Results are RGBA where the format holds alpha. A result is\n"
      "written to a temporary file beside it and renamed into place, so a failure or a\n"
      "signal never leaves a partial image and never replaces a good one.\n"
      "\n"
      "Exit status: 0 if all files were done, 1 if some file failed (the others are still\n"
      "done), 2 if the command line is wrong (nothing is read or written then).\n",
      PROGRAM, PROGRAM);
}

// Whole-string decimal integer in [lowest, INT32_MAX], digits only after an optional sign.
int32_t parse_number(const char* text, const char* what, int32_t lowest) {
  const std::string quoted = std::string("invalid ") + what + " '" + shown(text) + "'";
  const char* digits = (*text == '-' || *text == '+') ? text + 1 : text;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) usage_error(quoted + ": not a whole number");
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (*end != '\0') usage_error(quoted + ": not a whole number");
  if (errno == ERANGE || value > INT32_MAX || value < INT32_MIN) usage_error(quoted + ": out of range");
  if (value < lowest) usage_error(quoted + ": must be at least " + std::to_string(lowest));
  return int32_t(value);
}

Options parse_options(int argc, char** argv) {
  enum { OPT_HELP = 256, OPT_VERSION, OPT_IN_PLACE };
  static const option LONG_OPTIONS[] = {
      {"cells", required_argument, nullptr, 'c'},      {"min-size", required_argument, nullptr, 'm'},
      {"output-dir", required_argument, nullptr, 'o'}, {"format", required_argument, nullptr, 'f'},
      {"jobs", required_argument, nullptr, 'j'},       {"threads", required_argument, nullptr, 't'},
      {"no-clobber", no_argument, nullptr, 'n'},       {"in-place", no_argument, nullptr, OPT_IN_PLACE},
      {"quiet", no_argument, nullptr, 'q'},            {"help", no_argument, nullptr, OPT_HELP},
      {"version", no_argument, nullptr, OPT_VERSION},  {nullptr, 0, nullptr, 0}};
  Options options;
  opterr = 0;  // our own wording, with the hint to --help
  int c;
  while ((c = getopt_long(argc, argv, ":c:m:o:f:j:t:nq", LONG_OPTIONS, nullptr)) != -1) {
    const std::string argument = shown(argv[optind - 1]);
    switch (c) {
      case 'c': options.nb_cell = parse_number(optarg, "cell count", 1); break;
      case 'm': options.min_size = parse_number(optarg, "minimum size", INT32_MIN); break;
      case 'o': options.output_dir = optarg; break;
      case 'f':
        options.format = format_name(optarg);
        if (options.format.empty()) usage_error("invalid format '" + shown(optarg) + "': no extension named");
        break;
      case 'j': options.jobs = parse_number(optarg, "job count", 1); break;
      case 't': options.threads = parse_number(optarg, "thread count", 1); break;
      case 'n': options.no_clobber = true; break;
      case 'q': options.quiet = true; break;
      case OPT_IN_PLACE: options.in_place = true; break;
      case OPT_HELP: print_help(); std::exit(EXIT_SUCCESS);
      case OPT_VERSION:
        std::printf("%s (Shardweave) %s\n", PROGRAM, SHARDWEAVE_VERSION);
        std::exit(EXIT_SUCCESS);
      case ':':
        usage_error("option '" + argument.substr(0, argument.find('=')) + "' requires an argument");
        break;
      default: {
        // optopt is 0 for an unknown long option, and the option's value for a long option
        // given an argument it takes none of ("--quiet=yes"; 256 and up has no letter).
        const bool long_form = argument.compare(0, 2, "--") == 0;
        if (long_form && optopt == 0) usage_error("unrecognized option '" + argument + "'");
        if (long_form && argument.find('=') != std::string::npos)
          usage_error("option '" + argument.substr(0, argument.find('=')) + "' doesn't allow an argument");
        const unsigned char letter = static_cast<unsigned char>(optopt);
        usage_error("invalid option -- '" + shown(std::string(1, char(letter))) + "'");
      }
    }
  }
  for (int i = optind; i < argc; ++i) options.operands.emplace_back(argv[i]);
  return options;
}

bool is_folder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The extension of a file name, without the dot; "" when it has none.
std::string extension_of(const std::string& path) {
  const std::string name = base_name(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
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

// The folder an output goes into exists, is a folder and takes new files.
void check_output_folder(const std::string& folder, const std::string& what) {
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) usage_error(what + "'" + shown(folder) + "' does not exist");
  if (!S_ISDIR(info.st_mode)) usage_error(what + "'" + shown(folder) + "' is not a folder");
  if (access(folder.c_str(), W_OK | X_OK) != 0)
    usage_error(what + "'" + shown(folder) + "' is not writable: " + std::strerror(errno));
}

// Turns the operands into tasks, refusing before any file is read what cannot work:
// a missing or read-only output folder, a format without a writer, two inputs with one
// output, an output that would replace an input without --in-place.
std::vector<Task> plan(Options& options) {
  std::vector<Task> tasks;
  if (options.output_dir.empty()) {
    if (options.operands.size() < 2) usage_error("missing operand: INPUT and OUTPUT are needed");
    if (options.operands.size() > 2) usage_error("more than one input: name an output folder with -o DIR");
    const std::string& input = options.operands[0];
    const std::string& output = options.operands[1];
    const std::string extension = extension_of(output);
    if (!options.format.empty() && output != "-" && !extension.empty())
      usage_error("--format is for an OUTPUT without an extension, such as '-'; " + shown(output) +
                  " names its format");
    if (options.format.empty()) options.format = output == "-" ? "png" : format_name(extension);
    if (!can_write(options.format)) {
      if (output != "-" && extension.empty())
        usage_error(shown(output) + ": no image format to write for a name without an extension; give --format");
      usage_error(shown(output) + ": no image format to write by the name '" + shown(options.format) + "'");
    }
    if (output == "-" && isatty(STDOUT_FILENO))
      usage_error("standard output is a terminal: redirect it to a file or a pipe");
    struct stat info {};
    const bool special = output != "-" && stat(output.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
    if (output != "-") {
      if (is_folder(output)) usage_error(shown(output) + ": is a folder");
      // A device or FIFO is written into where it is; only a new file needs its folder.
      if (!special) check_output_folder(folder_of(output), shown(output) + ": output folder ");
      if (input != "-" && !options.in_place && same_file(input, output))
        usage_error(shown(output) + ": would replace its own input; give --in-place to do that");
    }
    tasks.push_back({input, output});
    return tasks;
  }

  if (options.operands.empty()) usage_error("missing operand: no INPUT given");
  check_output_folder(options.output_dir, "output folder ");
  if (options.format.empty()) options.format = "png";
  if (!can_write(options.format))
    usage_error("--format '" + shown(options.format) + "': no image format to write by that name");
  for (const std::string& input : options.operands) {
    if (input == "-") usage_error("standard input has no name for a result in a batch; name the file");
    const std::string output = options.output_dir + "/" + stem(input) + "." + options.format;
    for (const Task& earlier : tasks)
      if (earlier.output == output)
        usage_error(shown(input) + " and " + shown(earlier.input) + " would both be written as " + shown(output));
    if (!options.in_place)
      for (const std::string& other : options.operands)
        if (same_file(output, other))
          usage_error(shown(output) + ": would overwrite the input " + shown(other) + "; give --in-place to do that");
    tasks.push_back({input, output});
  }
  return tasks;
}

// The plug-in's size rule: its progress scale W * (H + 1) and packed pixel indices are
// 32-bit. The engine offers no function for it; the same expression stands in
// gimp2/run.cpp.
// A byte count as the plug-in words it.
std::string bytes_text(size_t bytes) {
  char text[32];
  format_bytes(bytes, text);
  return text;
}

// Memory shared by the jobs: a file starts once what it needs fits beside what the files
// in work hold, so -j K holds at most K images and never more than the machine had free.
class MemoryBudget {
public:
  MemoryBudget() : free_at_start_(available_memory()) {}

  // Waits for room; false when `need` does not fit even with no other file in work, with
  // what is free in `available`.
  bool reserve(size_t need, size_t& available) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (holders_ == 0) {
        available = available_memory();
        if (need > available) return false;
        break;
      }
      if (need <= free_at_start_ && held_ + need <= free_at_start_) break;
      changed_.wait(lock);
    }
    held_ += need;
    ++holders_;
    return true;
  }

  void release(size_t need) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      held_ -= need;
      --holders_;
    }
    changed_.notify_all();
  }

private:
  const size_t free_at_start_;
  size_t held_ = 0;
  int32_t holders_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct Reservation {
  MemoryBudget& budget;
  size_t need;
  ~Reservation() { budget.release(need); }
};

size_t saturating_sum(std::initializer_list<size_t> terms) {
  size_t sum = 0;
  for (size_t t : terms) sum = t > SIZE_MAX - sum ? SIZE_MAX : sum + t;
  return sum;
}

struct Context {
  const Options& options;
  ProgressBoard& board;
  MemoryBudget& budget;
  int32_t threads;
};

// Does one file; on failure returns false with the message to print.
bool run_task(const Task& task, int32_t file, const Context& context, int32_t slot, std::string& message) {
  const Options& options = context.options;
  const std::string input = task.input == "-" ? "standard input" : shown(task.input);
  const std::string output = task.output == "-" ? "standard output" : shown(task.output);
  context.board.start(slot, file, task.input == "-" ? input : shown(base_name(task.input)));
  if (options.no_clobber && task.output != "-" && exists(task.output)) return true;
  try {
    InputImage in;
    std::string reason;
    if (!in.open(task.input, reason)) {
      message = input + ": " + reason;
      return false;
    }
    const int32_t W = in.width(), H = in.height();
    const std::string size = std::to_string(W) + " x " + std::to_string(H);
    if (!mosaic_size_supported(W, H)) {
      message = input + ": " + size +
                " pixels is too large: the mosaic works on up to 2147483647 pixels, counting one extra row";
      return false;
    }
    // Checked against the header, before a byte of pixels is decoded: an overcommitted
    // heap does not fail, the out-of-memory killer ends a process instead.
    const size_t need = saturating_sum({in.decode_bytes(), encode_bytes(W, H),
                                        mosaic_buffer_memory_need(W, H, options.nb_cell, size_t(in.bands()),
                                                                  context.threads)});
    size_t available = 0;
    if (!context.budget.reserve(need, available)) {
      message = input + ": needs about " + bytes_text(need) + " of memory for " + size + " pixels with " +
                std::to_string(options.nb_cell) + " cells; about " + bytes_text(available) + " is available";
      return false;
    }
    const Reservation reservation{context.budget, need};
    context.board.set_height(slot, H);

    Image image;
    ProgressBoard& board = context.board;
    if (!in.decode(image, [&](double f) { board.update(slot, Stage::reading, f); }, reason)) {
      message = input + ": " + reason;
      return false;
    }
    JobProgress progress(board, slot);
    SampleRand rand;
    // Painted over the pixels it was read from, in their own layout.
    ImageBuffer buffer;
    buffer.data = image.pixels.get();
    buffer.width = W, buffer.height = H;
    buffer.pixel_bytes = size_t(image.bands);
    buffer.row_bytes = size_t(W) * size_t(image.bands);
    mosaic_pass_buffer(buffer, buffer, options.nb_cell, options.min_size, progress, rand, nullptr,
                       context.threads);
    board.update(slot, Stage::writing, 0.0);
    if (!write_image(task.output, options.format, image, [&](double f) { board.update(slot, Stage::writing, f); },
                     options.no_clobber, reason)) {
      message = output + ": " + reason;
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    message = input + ": out of memory";
  } catch (const std::exception& e) {
    message = input + ": " + e.what();
  }
  return false;
}

int32_t usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return int32_t(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

int main(int argc, char** argv) {
  remove_temporary_files_on_signals();
  ImageLibrary library(argv[0]);
  Options options = parse_options(argc, argv);
  const std::vector<Task> tasks = plan(options);
  const int32_t jobs = std::min<int32_t>(options.jobs, int32_t(tasks.size()));
  // -j times --threads stays within the cores: a job's mosaic gets its share of them.
  const int32_t share = std::max(1, usable_cores() / jobs);
  const int32_t threads = options.threads > 0 ? std::min(options.threads, share) : share;

  const bool drawn = !options.quiet && isatty(STDERR_FILENO);
  // A batch's bar counts pixels: the headers are read first where the bar is drawn.
  std::vector<double> pixels(tasks.size(), 0.0);
  if (drawn && tasks.size() > 1)
    for (size_t i = 0; i < tasks.size(); ++i) {
      struct stat info {};
      InputImage header;
      std::string ignored;
      if (stat(tasks[i].input.c_str(), &info) == 0 && S_ISREG(info.st_mode) && header.open(tasks[i].input, ignored))
        pixels[i] = double(header.width()) * double(header.height());
    }
  ProgressBoard board(drawn, pixels, jobs);
  MemoryBudget budget;
  const Context context{options, board, budget, threads};

  std::atomic<size_t> next{0};
  std::atomic<int32_t> failures{0};
  auto worker = [&](int32_t slot) {
    for (size_t i = next++; i < tasks.size(); i = next++) {
      std::string message;
      const bool ok = run_task(tasks[i], int32_t(i), context, slot, message);
      board.finish(slot);
      if (!ok) {
        ++failures;
        board.message(std::string(PROGRAM) + ": " + message);
      }
    }
  };
  std::vector<std::thread> workers;
  for (int32_t slot = 1; slot < jobs; ++slot) workers.emplace_back(worker, slot);
  worker(0);
  for (std::thread& t : workers) t.join();
  board.close();
  return failures > 0 ? EXIT_FILE_FAILED : EXIT_SUCCESS;
}
