/*
 * Asks the kernel to back a memory range with huge pages, as a hint whose failure is ignored.
 */
#include "corvane/schema/memory.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace corvane::schema {

void prefer_huge_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  // Rounding inwards to 2 MiB keeps neighbouring memory out; ranges without a full block are
  // skipped.
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kHuge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace corvane::schema
