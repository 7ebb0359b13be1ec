#pragma once
// How the C library's allocator treats memory in a short-lived command.

namespace sk {

// For a process that reads a large document, works through it and exits within a moment:
// memory once freed stays in the heap for the next allocation rather than being handed back to
// the system, where taking it again costs a page fault per page. Large blocks come from the
// heap too, so a freed answer body is reused by what is read out of it. Call before the first
// large allocation.
void keep_freed_memory_for_reuse();

}  // namespace sk
