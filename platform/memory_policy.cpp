#include "platform/memory_policy.hpp"

#include <malloc.h>

namespace sk {

void keep_freed_memory_for_reuse() {
    // Blocks up to 64 MiB come from the heap; freed ones are given back to the system only once
    // 128 MiB lie unused at its top. Both are far above what a command holds at once.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace sk
