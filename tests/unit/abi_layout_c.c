/* The interface header compiled as C (C11, pedantic, every warning an error): its layout as C sees it. */
#include "abi_layout.h"

#define TF_C_SIZE(record) sizeof(record),
#define TF_C_FIELD(record, field) offsetof(record, field),

const size_t tf_abi_layout_in_c[] = {TF_ABI_LAYOUT(TF_C_SIZE, TF_C_FIELD)};
const size_t tf_abi_layout_in_c_count = sizeof tf_abi_layout_in_c / sizeof tf_abi_layout_in_c[0];
