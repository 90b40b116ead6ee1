#include "base/heap.h"

#include <malloc.h>

#include <mutex>

// Under AddressSanitizer and ThreadSanitizer the heap is the sanitizer's, and
// glibc's own is set up only when first trimmed: two threads trimming at once
// raced in that set-up and crashed (a null arena, seen under ASan).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_SANITIZER_HEAP 1
#endif
#endif

namespace base {

void ReturnFreedMemory() {
#if defined(__GLIBC__) && !defined(QV_SANITIZER_HEAP)
  malloc_trim(0);
#endif
}

void KeepFreedMemoryReturnable() {
#if defined(__GLIBC__) && !defined(QV_SANITIZER_HEAP)
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
  });
#endif
}

}  // namespace base
