// Recording stand-in for the backend's dynamic kernels: keeps the
// descriptors of the latest call.
#include <string.h>

#include <type_traits>

#include "backend_entry_shapes.h"
#include "tpu_test_record.h"

namespace {

dyn_test_call g_last;

void record(const char* kernel, const void* param, int size, const local_sec_info* sec,
            const local_tensor_spec* ins, const local_tensor_spec* outs, void* node) {
  const int calls = g_last.calls + 1;
  memset(&g_last, 0, sizeof(g_last));
  g_last.calls = calls;
  strncpy(g_last.kernel, kernel, sizeof(g_last.kernel) - 1);
  g_last.param = param;
  g_last.param_size = size;
  if (sec != nullptr) {
    g_last.has_sec_info = 1;
    g_last.sec_info = *sec;
  }
  const dyn_test_param* p = static_cast<const dyn_test_param*>(param);
  for (int i = 0; i < p->input_num && i < TPU_TEST_MAX_TENSORS; ++i) g_last.inputs[i] = ins[i];
  for (int i = 0; i < p->output_num && i < TPU_TEST_MAX_TENSORS; ++i) g_last.outputs[i] = outs[i];
  g_last.node = node;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) dyn_test_call* dyn_test_last_call(void) { return &g_last; }

__attribute__((visibility("default"))) int dyn_test_global_kernel(const void* param, int size,
                                                                  const local_tensor_spec* ins,
                                                                  const local_tensor_spec* outs,
                                                                  cmd_id_node* node) {
  record("dyn_test_global_kernel", param, size, nullptr, ins, outs, node);
  return 0;
}

__attribute__((visibility("default"))) int dyn_test_local_kernel(const void* param, int size,
                                                                 const local_sec_info* sec,
                                                                 const local_tensor_spec* ins,
                                                                 const local_tensor_spec* outs,
                                                                 cmd_id_node* node) {
  record("dyn_test_local_kernel", param, size, sec, ins, outs, node);
  return 0;
}

}  // extern "C"

static_assert(std::is_same<decltype(dyn_test_global_kernel), backend_global_entry_fn>::value,
              "the recorder has the backend's global kernel signature");
static_assert(std::is_same<decltype(dyn_test_local_kernel), backend_local_entry_fn>::value,
              "the recorder has the backend's local kernel signature");
