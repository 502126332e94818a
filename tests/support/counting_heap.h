// A replacing operator new for tests of what code takes from the heap: while armed it
// counts blocks and bytes, keeps the peak, and can make one allocation throw
// std::bad_alloc. Safe on several threads. A test binary that links it has every
// allocation go through it.
#pragma once

#include <cstddef>

namespace counting_heap {

// Starts counting from nothing. Allocation k, counted from 1, throws std::bad_alloc
// (none when k is 0). `counts` says whether an allocation made now belongs to the code
// under test; null counts every one.
void arm(long k, bool (*counts)() = nullptr);
// Stops counting; blocks counted before are still booked when they are freed.
void disarm();

long allocations();  // counted since arm
long live();         // counted blocks not yet freed
size_t peak_bytes();  // the most counted bytes held at once

}  // namespace counting_heap
