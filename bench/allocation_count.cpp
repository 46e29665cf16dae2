// Counts the bytes the program holds from the allocator, for memory per instance: every operator new and
// delete of the program and of the libraries it loads (they bind to these) goes through here.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "bench_support.h"

namespace {

std::atomic<long long> g_live_bytes{0};

void* Allocate(size_t size)
{
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) g_live_bytes += static_cast<long long>(malloc_usable_size(p));
  return p;
}

void Release(void* p)
{
  if (p == nullptr) return;
  g_live_bytes -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

long long tfbench::LiveBytes()
{
  return g_live_bytes.load();
}

void* operator new(size_t size)
{
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](size_t size)
{
  void* p = Allocate(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}
void operator delete(void* p) noexcept
{
  Release(p);
}
void operator delete[](void* p) noexcept
{
  Release(p);
}
void operator delete(void* p, size_t) noexcept
{
  Release(p);
}
void operator delete[](void* p, size_t) noexcept
{
  Release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
  Release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  Release(p);
}
