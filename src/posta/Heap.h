#pragma once

namespace posta {

// Holds the C library's allocator to a fixed threshold for large blocks. By
// default each large block freed raises the size below which blocks come from
// the heap instead of their own mapping; a folder of a year's mail read on many
// threads then leaves each thread's heap holding tens of megabytes it no longer
// uses. Call first thing, before any thread starts.
void KeepHeapSmall();

} // namespace posta
