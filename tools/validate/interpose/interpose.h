/* Between the interposed C functions, the C++ operators and the validator's counters. */
#ifndef TFVALIDATE_INTERPOSE_H
#define TFVALIDATE_INTERPOSE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The kinds of tfvalidate::rt::Kind, in its order. */
enum { TF_RT_ALLOC = 0, TF_RT_LOCK = 1, TF_RT_SLEEP = 2, TF_RT_FILE_IO = 3 };

void tf_validate_rt_note(int kind);
void tf_validate_rt_set_measured(void);
void* tf_validate_real_malloc(size_t size);
void tf_validate_real_free(void* p);
int tf_validate_real_posix_memalign(void** out, size_t alignment, size_t size);

#ifdef __cplusplus
}
#endif

#endif
