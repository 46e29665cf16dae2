// The C++ allocation operators of the validator program: each notes its call once and takes its memory
// from the real allocator directly, so a new is not counted a second time as a malloc.
#include <cstdlib>
#include <new>

#include "interpose.h"

namespace {

// Zero bytes are asked for as one, because malloc(0) may return null and a null here is turned
// into std::bad_alloc. The note comes before the request, so a failed allocation is counted too.
void* Allocate(std::size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  void* p = tf_validate_real_malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

// Aligned counterpart of Allocate. posix_memalign reports failure by its return value, so that is
// tested and not the pointer.
void* AllocateAligned(std::size_t size, std::align_val_t alignment)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  void* p = nullptr;
  std::size_t a = static_cast<std::size_t>(alignment);
  // posix_memalign accepts only power-of-two multiples of the pointer size: with 8-byte pointers a
  // requested alignment of 4 becomes 8.
  if (a < sizeof(void*)) a = sizeof(void*);
  if (tf_validate_real_posix_memalign(&p, a, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
  return p;
}

// Every delete form ends here, aligned ones included, since free also takes memory from
// posix_memalign. Deleting null is noted as well.
void Release(void* p) noexcept
{
  tf_validate_rt_note(TF_RT_ALLOC);
  tf_validate_real_free(p);
}

}  // namespace

void* operator new(std::size_t size)
{
  return Allocate(size);
}
void* operator new[](std::size_t size)
{
  return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  // Allocate throws, so the nothrow forms repeat its steps and hand a null back to the caller.
  tf_validate_rt_note(TF_RT_ALLOC);
  return tf_validate_real_malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  tf_validate_rt_note(TF_RT_ALLOC);
  return tf_validate_real_malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
  return AllocateAligned(size, alignment);
}
void operator delete(void* p) noexcept
{
  Release(p);
}
void operator delete[](void* p) noexcept
{
  Release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
  Release(p);
}
void operator delete[](void* p, std::size_t) noexcept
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
void operator delete(void* p, std::align_val_t) noexcept
{
  Release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
  Release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
  Release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
  Release(p);
}
