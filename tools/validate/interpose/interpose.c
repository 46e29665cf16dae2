/* Definitions, in the validator program, of the functions a module must not call while it processes:
 * allocation, locks, sleeping and file I/O. Each notes its call (counted only while the host is inside a
 * module's process or event call, see tfvalidate/realtime.h) and forwards to the next definition in the
 * search order, the C library's, found with dlsym(RTLD_NEXT). The program exports exactly these names
 * (interpose.list), so that libraries it loads later bind to them.
 *
 * dlsym itself may allocate before the real allocator is known: such requests are served from a small
 * static arena whose blocks are never freed. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "interpose.h"

enum { kArenaBytes = 64 * 1024 };
/* The alignment here and the rounding in arena_alloc() together start each block on a 16-byte
   boundary. Static storage begins as zeros, which calloc() relies on. */
static _Alignas(16) unsigned char g_arena[kArenaBytes];
static size_t g_arena_used;
/* Set while resolve() runs: an allocation made by dlsym then meets a resolve() that returns at
   once instead of recursing. */
static int g_resolving;
/* Set once the lookups are over, whether or not each name was found: a pointer still NULL is not
   looked up again. */
static int g_resolved;

/* These pointers stay NULL until resolve() fills them. The wrappers test for that, so a call that
   comes before the constructor resolves on demand. */
static void* (*real_malloc)(size_t);
static void* (*real_calloc)(size_t, size_t);
static void* (*real_realloc)(void*, size_t);
static void (*real_free)(void*);
static int (*real_posix_memalign)(void**, size_t, size_t);
static void* (*real_aligned_alloc)(size_t, size_t);
static void* (*real_memalign)(size_t, size_t);
static int (*real_pthread_mutex_lock)(pthread_mutex_t*);
static int (*real_pthread_mutex_trylock)(pthread_mutex_t*);
static int (*real_pthread_rwlock_rdlock)(pthread_rwlock_t*);
static int (*real_pthread_rwlock_wrlock)(pthread_rwlock_t*);
static int (*real_pthread_spin_lock)(pthread_spinlock_t*);
static int (*real_sem_wait)(sem_t*);
static int (*real_nanosleep)(const struct timespec*, struct timespec*);
static int (*real_clock_nanosleep)(clockid_t, int, const struct timespec*, struct timespec*);
static int (*real_usleep)(useconds_t);
static unsigned (*real_sleep)(unsigned);
static FILE* (*real_fopen)(const char*, const char*);
static FILE* (*real_fopen64)(const char*, const char*);
static int (*real_fclose)(FILE*);
static size_t (*real_fread)(void*, size_t, size_t, FILE*);
static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
static int (*real_fputs)(const char*, FILE*);
static int (*real_puts)(const char*);
static int (*real_fputc)(int, FILE*);
static int (*real_fflush)(FILE*);
static int (*real_vfprintf)(FILE*, const char*, va_list);
static int (*real_open)(const char*, int, ...);
static int (*real_open64)(const char*, int, ...);
static int (*real_openat)(int, const char*, int, ...);
static int (*real_close)(int);
static ssize_t (*real_read)(int, void*, size_t);
static ssize_t (*real_write)(int, const void*, size_t);

/* RTLD_NEXT starts the search after this program; a plain lookup could find the wrapper itself,
   which would then forward to itself for ever. The cast turns dlsym's void* into the pointer's own
   function type. */
#define RESOLVE(name) real_##name = (__typeof__(real_##name))dlsym(RTLD_NEXT, #name)

static void resolve(void)
{
  if (g_resolved || g_resolving) return;
  g_resolving = 1;
  /* The allocators are looked up first: as soon as their pointers are set, requests made during
     the later lookups go to the real functions and use up no arena. */
  RESOLVE(malloc);
  RESOLVE(calloc);
  RESOLVE(realloc);
  RESOLVE(free);
  RESOLVE(posix_memalign);
  RESOLVE(aligned_alloc);
  RESOLVE(memalign);
  RESOLVE(pthread_mutex_lock);
  RESOLVE(pthread_mutex_trylock);
  RESOLVE(pthread_rwlock_rdlock);
  RESOLVE(pthread_rwlock_wrlock);
  RESOLVE(pthread_spin_lock);
  RESOLVE(sem_wait);
  RESOLVE(nanosleep);
  RESOLVE(clock_nanosleep);
  RESOLVE(usleep);
  RESOLVE(sleep);
  RESOLVE(fopen);
  RESOLVE(fopen64);
  RESOLVE(fclose);
  RESOLVE(fread);
  RESOLVE(fwrite);
  RESOLVE(fputs);
  RESOLVE(puts);
  RESOLVE(fputc);
  RESOLVE(fflush);
  RESOLVE(vfprintf);
  RESOLVE(open);
  RESOLVE(open64);
  RESOLVE(openat);
  RESOLVE(close);
  RESOLVE(read);
  RESOLVE(write);
  g_resolving = 0;
  g_resolved = 1;
  /* Reported only when a representative of allocating, freeing and writing was found; the other
     pointers do not enter into it. */
  if (real_malloc != NULL && real_free != NULL && real_write != NULL) tf_validate_rt_set_measured();
}

/* Priorities up to 100 are reserved for the implementation, so 101 runs this ahead of the
   program's constructors with later or default priority. */
__attribute__((constructor(101))) static void resolve_early(void)
{
  resolve();
}

/* Hands out the arena from front to back. Only the offset is kept, no block sizes, which is why
   realloc() has to bound its copy by the arena's end. */
static void* arena_alloc(size_t size)
{
  /* Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32. */
  const size_t rounded = (size + 15u) & ~(size_t)15u;
  /* Compares with the room left: with 65520 of the 65536 bytes used, a request for 16 still fits,
     while one for 17 becomes 32 and gets NULL. */
  if (rounded > kArenaBytes - g_arena_used) return NULL;
  void* block = g_arena + g_arena_used;
  g_arena_used += rounded;
  return block;
}

/* Tells arena blocks from the real allocator's by address alone; freeing and reallocating both
   depend on it, since the C library's allocator does not know these blocks. */
static int in_arena(const void* p)
{
  return (const unsigned char*)p >= g_arena && (const unsigned char*)p < g_arena + kArenaBytes;
}

/* Used by the C++ operators, which note their own call. */
void* tf_validate_real_malloc(size_t size)
{
  if (real_malloc == NULL) resolve();
  /* Still NULL after resolve() means that this request comes from within the resolution itself, so
     the arena answers. */
  if (real_malloc == NULL) return arena_alloc(size);
  return real_malloc(size);
}

void tf_validate_real_free(void* p)
{
  /* Arena blocks are simply left in place, even when they are released long after the real
     allocator has taken over. */
  if (p == NULL || in_arena(p)) return;
  if (real_free == NULL) resolve();
  if (real_free != NULL) real_free(p);
}

int tf_validate_real_posix_memalign(void** out, size_t alignment, size_t size)
{
  if (real_posix_memalign == NULL) resolve();
  return real_posix_memalign(out, alignment, size);
}

void* malloc(size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  return tf_validate_real_malloc(size);
}

void* calloc(size_t count, size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  if (real_calloc == NULL) resolve();
  if (real_calloc == NULL) {
    /* dlsym asking during resolution: the arena is zero and never reused. */
    if (size != 0 && count > SIZE_MAX / size) return NULL;
    return arena_alloc(count * size);
  }
  return real_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  if (real_realloc == NULL) resolve();
  if (p != NULL && in_arena(p)) {
    /* An arena block cannot be grown in place or passed to the real realloc, so its contents move
       to a new block. Calling the helper rather than malloc() keeps this at one note. */
    void* moved = tf_validate_real_malloc(size);
    if (moved != NULL) {
      /* The old block's size is unknown, so the copy takes the new size, cut off at the arena's
         end: a block at offset 65520 grown to 100 bytes copies 16. Bytes past the old block may
         come along, which does no harm as they lie beyond what the caller had stored. */
      const size_t available = (size_t)(g_arena + kArenaBytes - (unsigned char*)p);
      memcpy(moved, p, size < available ? size : available);
    }
    return moved;
  }
  return real_realloc(p, size);
}

void free(void* p)
{
  /* Releasing memory counts as an allocation call too, and so does free(NULL), because the note
     comes before any test. */
  tf_validate_rt_note(TF_RT_ALLOC);
  tf_validate_real_free(p);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  return tf_validate_real_posix_memalign(out, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  if (real_aligned_alloc == NULL) resolve();
  return real_aligned_alloc(alignment, size);
}

void* memalign(size_t alignment, size_t size)
{
  tf_validate_rt_note(TF_RT_ALLOC);
  if (real_memalign == NULL) resolve();
  return real_memalign(alignment, size);
}

/* Makes up the whole rest of a wrapper: it notes, resolves if needed and returns the real result.
   Being several statements ending in a return, it cannot stand under an unbraced if, and any
   cleanup must come before it. */
#define FORWARD(kind, name, ...)      \
  tf_validate_rt_note(kind);          \
  if (real_##name == NULL) resolve(); \
  return real_##name(__VA_ARGS__)

int pthread_mutex_lock(pthread_mutex_t* m)
{
  FORWARD(TF_RT_LOCK, pthread_mutex_lock, m);
}
/* A try counts as a lock whether or not it succeeds, as the note is made before the outcome is
   known. */
int pthread_mutex_trylock(pthread_mutex_t* m)
{
  FORWARD(TF_RT_LOCK, pthread_mutex_trylock, m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l)
{
  FORWARD(TF_RT_LOCK, pthread_rwlock_rdlock, l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l)
{
  FORWARD(TF_RT_LOCK, pthread_rwlock_wrlock, l);
}
int pthread_spin_lock(pthread_spinlock_t* l)
{
  FORWARD(TF_RT_LOCK, pthread_spin_lock, l);
}
int sem_wait(sem_t* s)
{
  FORWARD(TF_RT_LOCK, sem_wait, s);
}

int nanosleep(const struct timespec* t, struct timespec* left)
{
  FORWARD(TF_RT_SLEEP, nanosleep, t, left);
}
int clock_nanosleep(clockid_t c, int flags, const struct timespec* t, struct timespec* left)
{
  FORWARD(TF_RT_SLEEP, clock_nanosleep, c, flags, t, left);
}
int usleep(useconds_t us)
{
  FORWARD(TF_RT_SLEEP, usleep, us);
}
unsigned sleep(unsigned s)
{
  FORWARD(TF_RT_SLEEP, sleep, s);
}

FILE* fopen(const char* path, const char* mode)
{
  FORWARD(TF_RT_FILE_IO, fopen, path, mode);
}
FILE* fopen64(const char* path, const char* mode)
{
  FORWARD(TF_RT_FILE_IO, fopen64, path, mode);
}
int fclose(FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fclose, f);
}
size_t fread(void* p, size_t size, size_t count, FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fread, p, size, count, f);
}
size_t fwrite(const void* p, size_t size, size_t count, FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fwrite, p, size, count, f);
}
int fputs(const char* s, FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fputs, s, f);
}
int puts(const char* s)
{
  FORWARD(TF_RT_FILE_IO, puts, s);
}
int fputc(int c, FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fputc, c, f);
}
int fflush(FILE* f)
{
  FORWARD(TF_RT_FILE_IO, fflush, f);
}
/* The descriptor is not examined here or in read() and write(), so pipes and sockets count as file
   I/O as well. */
int close(int fd)
{
  FORWARD(TF_RT_FILE_IO, close, fd);
}
ssize_t read(int fd, void* p, size_t n)
{
  FORWARD(TF_RT_FILE_IO, read, fd, p, n);
}
ssize_t write(int fd, const void* p, size_t n)
{
  FORWARD(TF_RT_FILE_IO, write, fd, p, n);
}

int vfprintf(FILE* f, const char* format, va_list args)
{
  FORWARD(TF_RT_FILE_IO, vfprintf, f, format, args);
}

/* A variable argument list cannot be passed on to another variadic function, so the formatted
   printers go through the va_list form. */
int fprintf(FILE* f, const char* format, ...)
{
  va_list args;
  va_start(args, format);
  /* This is the wrapper above, which makes the note; adding one here would count the call twice. */
  const int n = vfprintf(f, format, args);
  va_end(args);
  return n;
}

int vprintf(const char* format, va_list args)
{
  return vfprintf(stdout, format, args);
}

int printf(const char* format, ...)
{
  va_list args;
  va_start(args, format);
  const int n = vfprintf(stdout, format, args);
  va_end(args);
  return n;
}

/* open and its relatives take the mode only with O_CREAT or O_TMPFILE. */
static mode_t mode_argument(int flags, va_list args)
{
  /* O_TMPFILE is several bits, including those of O_DIRECTORY, so all of them must match: testing
     for any one would read a mode that a plain directory open never passed. */
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(args, int);
  return 0;
}

int open(const char* path, int flags, ...)
{
  va_list args;
  va_start(args, flags);
  /* Without a mode argument this is 0, which the real function ignores for such flags, so one
     forwarding call serves both forms. */
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  FORWARD(TF_RT_FILE_IO, open, path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  va_end(args);
  FORWARD(TF_RT_FILE_IO, open64, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_argument(flags, args);
  /* The list must be ended here, since FORWARD returns. */
  va_end(args);
  FORWARD(TF_RT_FILE_IO, openat, dir, path, flags, mode);
}
