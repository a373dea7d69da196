#pragma once

#include <cstddef>

namespace corvane::schema {

// Asks the kernel to back the whole 2 MiB pages inside a large buffer with huge pages: filling a
// buffer of tens of megabytes otherwise takes a page fault per 4 KiB. A hint only; does nothing
// for small buffers or where the system has no such pages.
void prefer_huge_pages(const void* data, std::size_t size);

}  // namespace corvane::schema
