// The C allocator is wrapped through glibc's own entry points, which also
// catches allocations made inside C libraries (the transform's set-up).
#include "bench/service/music/AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

extern "C" {
// These are glibc's own allocator entry points; the wrappers below forward to them, so defining
// malloc here does not call itself.
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {
// Relaxed ordering is enough because only the running total is read, never used to order other
// memory.
std::atomic<std::uint64_t> allocations{0};
}

namespace ovra::bench {
std::uint64_t AllocationCount() {
    return allocations.load(std::memory_order_relaxed);
}
}  // namespace ovra::bench

extern "C" {
// Each call to malloc, calloc or realloc adds one, whatever it returns; free adds nothing, so the
// count is of requests, not of live blocks.
void* malloc(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void free(void* p) {
    __libc_free(p);
}
}

// A zero-size request asks for one byte so each new returns a distinct pointer; going through the
// counting malloc makes each new count exactly once.
void* operator new(std::size_t size) {
    void* p = malloc(size == 0 ? 1 : size);
    if (!p) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete[](void* p) noexcept {
    free(p);
}
// The sized forms ignore the size and free the block like the unsized ones.
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    free(p);
}
