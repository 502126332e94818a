#include "engine/available_memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// MemAvailable counts reclaimable caches, which free physical pages leave out; 0 when
// the kernel does not report it.
size_t mem_available_from_proc() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return size_t(kib) * 1024;
}

}  // namespace

size_t available_memory() {
  size_t available = mem_available_from_proc();
  if (available == 0) {
    const long pages = sysconf(_SC_AVPHYS_PAGES), page_size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) available = size_t(pages) * size_t(page_size);
  }
  // Under ulimit -v the heap ends at the address-space limit, however much RAM is free.
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      (available == 0 || size_t(limit.rlim_cur) < available))
    available = size_t(limit.rlim_cur);
  return available;
}
