// Test TPU-layer plug-in, built in variants (TPU_PLUGIN_FULL, _DUP, _NO_SET,
// _NO_GET, _EMPTY_NO_GET). Its operators record every call they receive.
//
// Operators of the full library: 7 "TEST_COPY" (global, local and shape
// functions; output = input 0's shape, type and kind) and 8 "TEST_BARE"
// (no function at all). The dup library registers 7 again and 9, whose
// input 0 must be a flow tensor.
#include <string.h>

#include <string>

#include "layers/tpu_layer_interface.h"
#include "tpu_test_record.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

#if defined(TPU_PLUGIN_FULL)
constexpr int kLibrary = 1;
#elif defined(TPU_PLUGIN_DUP)
constexpr int kLibrary = 2;
#else
constexpr int kLibrary = 3;
#endif

tpu_test_log g_log;

tpu_test_event* add_event(int kind) {
  if (g_log.count >= TPU_TEST_MAX_EVENTS) return nullptr;
  tpu_test_event* e = &g_log.events[g_log.count++];
  memset(e, 0, sizeof(*e));
  e->kind = kind;
  e->library = kLibrary;
  return e;
}

void copy_tensors(uint8_t (*dst)[160], const tpu_tensor_t* src, int n) {
  for (int i = 0; i < n && i < TPU_TEST_MAX_TENSORS; ++i) memcpy(dst[i], &src[i], 160);
}

int32_t record_code(int kind, void* param, int32_t size, tpu_tensor_t* ins, int32_t n_in,
                    uint64_t buf_addr, uint64_t buf_size, tpu_tensor_t* outs, int32_t n_out) {
  tpu_test_event* e = add_event(kind);
  if (e != nullptr) {
    e->param = param;
    e->param_size = size;
    e->input_num = n_in;
    e->output_num = n_out;
    e->buffer_addr = buf_addr;
    e->buffer_size = buf_size;
    copy_tensors(e->inputs, ins, n_in);
    copy_tensors(e->outputs, outs, n_out);
  }
  return size >= static_cast<int32_t>(sizeof(tpu_test_param))
             ? static_cast<const tpu_test_param*>(param)->code_result
             : 0;
}

int32_t global_fn(void* param, int32_t size, tpu_tensor_t* ins, int32_t n_in, uint64_t addr,
                  uint64_t buf_size, tpu_tensor_t* outs, int32_t n_out) {
  return record_code(TPU_EV_GLOBAL, param, size, ins, n_in, addr, buf_size, outs, n_out);
}

int32_t local_fn(void* param, int32_t size, tpu_tensor_t* ins, int32_t n_in, uint64_t addr,
                 uint64_t buf_size, tpu_tensor_t* outs, int32_t n_out) {
  return record_code(TPU_EV_LOCAL, param, size, ins, n_in, addr, buf_size, outs, n_out);
}

// Every output takes input 0's kind, type and shape (or out_dims of it).
int32_t shape_fn(void* param, int32_t size, tpu_tensor_t* ins, int32_t n_in, tpu_tensor_t* outs,
                 int32_t n_out) {
  tpu_test_event* e = add_event(TPU_EV_SHAPE);
  if (e != nullptr) {
    e->param = param;
    e->param_size = size;
    e->input_num = n_in;
    e->output_num = n_out;
    copy_tensors(e->inputs, ins, n_in);
    copy_tensors(e->outputs, outs, n_out);
  }
  const tpu_test_param* p = static_cast<const tpu_test_param*>(param);
  if (p->shape_result < 0) return p->shape_result;
  for (int j = 0; j < n_out; ++j) {
    outs[j].tensor_type = ins[0].tensor_type;
    outs[j].dtype = ins[0].dtype;
    outs[j].dims = p->out_dims > 0 ? static_cast<uint32_t>(p->out_dims) : ins[0].dims;
    for (int i = 0; i < 16; ++i) outs[j].shape[i] = ins[0].shape[i] > 0 ? ins[0].shape[i] : 1;
  }
  return p->shape_result;
}

// Fixed answers, distinct per question, so a test sees which one it got.
class TestDescriptor : public LayerDescriptor {
 public:
  explicit TestDescriptor(const char* name, TENSOR_TYPE_T input0 = QYNET_NEURON)
      : name_(name), input0_(input0) {}
  std::string op_name() override { return seen(), name_; }
  bool must_dynamic_run() override { return seen(), true; }
  bool output_shape_is_dynamic() override { return seen(), true; }
  bool if_set_to_global_layer() override { return seen(), true; }
  bool allow_data_split(int32_t layer_id, int32_t dim) override { return seen(), dim == 2; }
  bool can_merge_mulshift() override { return seen(), true; }
  bool get_layer_inplace(DATA_TYPE_T dtype) override { return seen(), dtype == DTYPE_INT8; }
  bool can_merge_relu(float limit) override { return seen(), limit > 1.0f; }
  bool get_h_w_dynamic() override { return seen(), false; }
  bool is_reshape_layer() override { return seen(), true; }
  bool is_share_mem_layer() override { return seen(), true; }
  uint64_t global_buffer_size() override { return seen(), 0x100000001ull; }
  int32_t local_buffer_size(const int** shapes, int32_t input_num) override {
    return seen(), 1000 + input_num;
  }
  // Input 1 is read from L2 memory.
  bool local_input_l2mem(int32_t input_index) override { return seen(), input_index == 1; }
  // Input 1 must be a shape tensor, input 0 the descriptor's kind, the others neurons.
  TENSOR_TYPE_T input_tensor_type(int32_t input_index) override {
    seen();
    if (input_index == 0) return input0_;
    return input_index == 1 ? QYNET_NEURON_SHAPE : QYNET_NEURON;
  }
  bool is_backslice_optimize_support_layer() override { return seen(), true; }
  int32_t backward_hslice(int32_t v) override { return seen(), v + 1; }
  int32_t backward_wslice(int32_t v) override { return seen(), v + 2; }
  int32_t backward_hidx(int32_t v) override { return seen(), v + 3; }
  int32_t backward_widx(int32_t v) override { return seen(), v + 4; }
  int32_t backward_kh(int32_t v) override { return seen(), v + 5; }
  int32_t backward_stride_h(int32_t v) override { return seen(), v + 6; }
  int32_t backward_up_pad_h(int32_t v) override { return seen(), v + 7; }
  int32_t backward_down_pad_h(int32_t v) override { return seen(), v + 8; }
  int32_t forward_height(int32_t v) override { return seen(), v + 9; }

 private:
  void seen() { g_log.last_descriptor_layer = layer; }
  const char* name_;
  TENSOR_TYPE_T input0_;
};

#if defined(TPU_PLUGIN_FULL)
TestDescriptor g_copy("TEST_COPY");
TestDescriptor g_bare("TEST_BARE");
tpu_layer_def_t g_defs[] = {
    {7, global_fn, local_fn, shape_fn, &g_copy},
    {8, nullptr, nullptr, nullptr, &g_bare},
};
#elif defined(TPU_PLUGIN_DUP)
TestDescriptor g_dup("DUP_COPY");
TestDescriptor g_other("TEST_OTHER", QYNET_NEURON_FLOW);  // a kind no layer can be given
tpu_layer_def_t g_defs[] = {
    {7, global_fn, local_fn, shape_fn, &g_dup},
    {9, global_fn, local_fn, shape_fn, &g_other},
};
#else
TestDescriptor g_one("TEST_ONE");
tpu_layer_def_t g_defs[] = {{11, global_fn, local_fn, shape_fn, &g_one}};
#endif

}  // namespace

EXPORT tpu_test_log* tpu_test_events(void) { return &g_log; }

EXPORT tpu_layer_def_t* register_tpu_layers(int32_t* count) {
#if defined(TPU_PLUGIN_EMPTY_NO_GET)
  *count = 0;
#else
  *count = static_cast<int32_t>(sizeof(g_defs) / sizeof(g_defs[0]));
#endif
  return g_defs;
}

#if !defined(TPU_PLUGIN_NO_SET)
EXPORT void qy_set_id_node(void* node) {
  tpu_test_event* e = add_event(TPU_EV_SET_NODE);
  if (e != nullptr) e->node = node;
}
#endif

#if !defined(TPU_PLUGIN_NO_GET) && !defined(TPU_PLUGIN_EMPTY_NO_GET)
EXPORT void qy_get_id_node(void* node) {
  tpu_test_event* e = add_event(TPU_EV_GET_NODE);
  if (e != nullptr) e->node = node;
}
#endif
