// Heap allocations counted by the benches that link alloc_counter.cpp, which replaces the global operator
// new. Under AddressSanitizer the sanitizer keeps its own allocator and nothing is counted.
#pragma once

namespace fabbench {

// Allocations since the program started; take the difference around the work measured.
long Allocations();
// False when the count stays at zero because the replacement is off (sanitizer builds).
bool AllocationsCounted();

}  // namespace fabbench
