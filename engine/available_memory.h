// How much memory the system can still give this process.
#pragma once

#include <cstddef>

// Bytes the system can still give this process: MemAvailable from /proc/meminfo (free
// physical pages where the kernel does not report it), capped by the address-space limit.
size_t available_memory();
