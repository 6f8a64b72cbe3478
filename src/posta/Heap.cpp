#include "posta/Heap.h"

#include <malloc.h>

namespace posta {

void KeepHeapSmall()
{
    // glibc's default values, given explicitly: that alone stops them moving.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

} // namespace posta
