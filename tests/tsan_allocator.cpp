// Linked only into the ThreadSanitizer build, in place of the scalable allocator's two entry
// points the code uses. The scalable allocator is not instrumented: a block freed by one
// thread and handed to another looks like a race on the reused memory (for instance a
// solver thread's scratch pool freed at its exit and reused by the next query). The C heap
// is intercepted, so its frees and reuses are seen for what they are.
#include <tbb/scalable_allocator.h>

#include <cstdlib>

extern "C" void* scalable_aligned_malloc(size_t size, size_t alignment) {
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  void* block = nullptr;
  return posix_memalign(&block, alignment, size == 0 ? 1 : size) == 0 ? block : nullptr;
}

extern "C" void scalable_aligned_free(void* block) { std::free(block); }
