// The hooks through which the interpreter's context lets the compiler's
// check replace layer inputs with reference data and compare layer outputs
// with the expected data, global tensors and local slices alike.
#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backend_assert.h"
#include "dynamic_layer_check.h"
#include "firmware_trace.h"
#include "fw_layer_types.h"
#include "result_cmp_rule.h"
#include "tpu_kernel.h"

// The compiler that runs the check names a tensor and the layer that wrote
// it ("tensor y of layer_id=3 type=QYNET_CONV name=conv1"); absent when the
// kernels run without it (their own tests), then the line gives ids only.
extern "C" const char* qycompiler_dynamic_tensor_label(uint32_t tensor_id)
    __attribute__((weak));
// The compiler, which knows the graph, gives the part of a float output's
// bound that its chip inputs' deviations bring in (absolute; 0 when none),
// and is told each compared float tensor's measured deviation
// (max |got - exp|, a running maximum over slices) and its range.
extern "C" double qycompiler_dynamic_inherited_term(uint32_t tensor_id) __attribute__((weak));
extern "C" void qycompiler_dynamic_deviation(uint32_t tensor_id, double deviation, double range)
    __attribute__((weak));
// The compiler gives the units an integer result may be off by where a
// float-to-integer conversion of the run reaches it through moves, copies
// and unit-gain layers (0: none), as its static check allows them.
extern "C" int qycompiler_dynamic_integer_units(uint32_t tensor_id) __attribute__((weak));
// The compiler gives a softmax output's per-element bound term that its
// input's deviation explains (null when none), from the chip's values of
// its input kept as they were compared.
extern "C" const double* qycompiler_dynamic_softmax_terms(uint32_t tensor_id, const void* expected,
                                                          const void* got, int dtype,
                                                          const int32_t* shape, int dims)
    __attribute__((weak));

// In the layer data-type modes the compiler judges a float result of a
// kind it models on the chip's own input, as its static check does: the
// hooks give it every float result's chip values (element `first` on of
// the whole tensor of `all`), and ask for its verdict (-1: the hook's own
// rule; 0: passed, or not every element in yet; 1: failed, its lines
// printed). A comparison that passed is counted in the check's tally.
extern "C" void qycompiler_dynamic_chip_rows(uint32_t tensor_id, int64_t first, const void* got,
                                             int64_t n, int dtype, int64_t all)
    __attribute__((weak));
extern "C" int qycompiler_dynamic_judge(uint32_t tensor_id) __attribute__((weak));
extern "C" void qycompiler_dynamic_compared(uint32_t tensor_id, int64_t n, int64_t all)
    __attribute__((weak));
// The positions a sort, a top-k or an arg wrote, judged by the compiler on
// the values they point at: among equal values the framework's order is its
// own (-1: not positions, the hook's own rule; 0: passed; 1: failed, its
// lines printed).
// The elements of a tensor's reference (-1: not known): a slice or an
// output laid out past its tensor's count reads no reference beyond them.
extern "C" int64_t qycompiler_dynamic_reference_count(uint32_t tensor_id) __attribute__((weak));
extern "C" int qycompiler_dynamic_judge_positions(uint32_t tensor_id, const void* expected,
                                                  const void* got, int64_t len, int dtype)
    __attribute__((weak));

namespace {

int64_t reference_count(uint32_t tensor_id) {
  if (qycompiler_dynamic_reference_count == nullptr) return -1;
  const int64_t n = qycompiler_dynamic_reference_count(tensor_id);
  return n >= 0 ? n : -1;
}

void keep_rows(uint32_t tensor_id, int64_t first, const void* got, int64_t n, int dtype,
               int64_t all) {
  if (qycompiler_dynamic_chip_rows != nullptr)
    qycompiler_dynamic_chip_rows(tensor_id, first, got, n, dtype, all);
}

int compiler_positions_verdict(uint32_t tensor_id, const void* expected, const void* got,
                               int64_t len, int dtype) {
  return qycompiler_dynamic_judge_positions != nullptr
             ? qycompiler_dynamic_judge_positions(tensor_id, expected, got, len, dtype)
             : -1;
}

int compiler_verdict(uint32_t tensor_id) {
  return qycompiler_dynamic_judge != nullptr ? qycompiler_dynamic_judge(tensor_id) : -1;
}

void count_compared(uint32_t tensor_id, int64_t n, int64_t all) {
  if (qycompiler_dynamic_compared != nullptr) qycompiler_dynamic_compared(tensor_id, n, all);
}

std::string tensor_label(uint32_t tensor_id) {
  if (qycompiler_dynamic_tensor_label == nullptr) return "";
  const char* label = qycompiler_dynamic_tensor_label(tensor_id);
  return label != nullptr && *label != 0 ? std::string(": ") + label : "";
}

// The tensor as a failure line names it, its layer included.
std::string selection_label(uint32_t tensor_id) {
  const std::string label = tensor_label(tensor_id);
  return label.size() > 2 ? label.substr(2) : "tensor id " + std::to_string(tensor_id);
}

double inherited_term(uint32_t tensor_id) {
  if (qycompiler_dynamic_inherited_term == nullptr) return 0;
  const double t = qycompiler_dynamic_inherited_term(tensor_id);
  return t > 0 && std::isfinite(t) ? t : 0;
}

int carried_units(uint32_t tensor_id) {
  if (qycompiler_dynamic_integer_units == nullptr) return 0;
  return std::max(qycompiler_dynamic_integer_units(tensor_id), 0);
}

void report_deviation(uint32_t tensor_id, double deviation, double range) {
  if (qycompiler_dynamic_deviation != nullptr)
    qycompiler_dynamic_deviation(tensor_id, deviation, range);
}


// `len` elements compared; the terms cover the whole shape, or none.
const double* softmax_terms(const tensor_basic_info_t* info, const void* expected, const void* got,
                            int64_t len) {
  if (qycompiler_dynamic_softmax_terms == nullptr || info->shape == nullptr || info->dims <= 0 ||
      info->dims > DYNAMIC_MAX_DIMS)
    return nullptr;
  int64_t all = 1;
  for (int i = 0; i < info->dims; ++i) all *= std::max(info->shape[i], 0);
  if (all != len) return nullptr;
  return qycompiler_dynamic_softmax_terms(info->tensor_id, expected, got, info->dtype, info->shape,
                                          info->dims);
}

thread_local bool stat_notice_printed = false;

// Statistics mode overwrites results and passes everything: say so once a
// run, so that a pass is not taken for a checked result.
void stat_notice(const dynamic_context_t* ctx) {
  if (stat_notice_printed || ctx->ref_output_data == nullptr || !dyn_check::stat_mode()) return;
  stat_notice_printed = true;
  std::printf(
      "QYCOMPILER_STAT_ERR=1: layer results are replaced by the reference data and the result "
      "check cannot fail\n");
}

// The caller's tables cover tensor ids, which are 16-bit in the IR; a larger
// id (a refer id left at -1) names no tensor and has no reference.
const void* reference_of(void** table, uint32_t id) {
  return table != nullptr && id <= 0xFFFFu ? table[id] : nullptr;
}

// Host view of device memory, the whole span checked to lie inside it.
uint8_t* global_span(uint64_t addr, uint64_t bytes) {
  if (bytes > 0) tpu_global_mem_addr(addr + bytes - 1);
  return static_cast<uint8_t*>(tpu_global_mem_addr(addr));
}

// The element rule of the static check (result_cmp_rule.h) for an output
// of a firmware layer kind: floats within atol (absolute: the table's atol
// times the whole reference's range) + rtol * |exp| (BF16: of its binade), integers within
// `integer` units. The hook does not see a layer's inputs, so a summing
// kind gets its class's floor (a reduction length of 1) and a conversion
// its unit whatever its input. Positions (an arg's output, the int32
// indices of top-k and sort) are exact unless the compiler judges them on
// the values they point at; the kept rows of the detection
// kinds are compared by the same rule, element by element.
struct global_tolerance {
  float fp = 0;
  double integer = 0;
  double fp_relative = 0;
};

#define FW_KIND_CASE_(name) case FW_QYNET_##name:
int kind_class_of(uint32_t layer_type) {
  switch (layer_type) {
    RESULT_CMP_SFU_KINDS(FW_KIND_CASE_)
    return RESULT_CMP_SFU;
    RESULT_CMP_SUM_KINDS(FW_KIND_CASE_)
    case FW_QYNET_ROI_ALIGN:  // the compiler's ROIALIGN
      return RESULT_CMP_SUM;
    default:
      return RESULT_CMP_PLAIN;
  }
}

bool one_unit_kind(uint32_t layer_type) {
  switch (layer_type) {
    RESULT_CMP_ONE_UNIT_KINDS(FW_KIND_CASE_)
    case FW_QYNET_DTYPE_CONVERT:
      return true;
    default:
      return false;
  }
}
#undef FW_KIND_CASE_

// max|x| over the finite elements of `len` elements of type `dtype`.
double float_range(const void* p, int dtype, int64_t len) {
  double m = 0;
  for (int64_t i = 0; i < len; ++i) {
    float v;
    if (dtype == 0) {
      std::memcpy(&v, static_cast<const uint8_t*>(p) + 4 * i, 4);
    } else {
      uint16_t h;
      std::memcpy(&h, static_cast<const uint8_t*>(p) + 2 * i, 2);
      v = dyn_check::widen_half(h, dtype);
    }
    if (std::isfinite(v)) m = std::max(m, std::fabs(static_cast<double>(v)));
  }
  return m;
}

// `expected` holds the whole reference tensor, `len` elements; an
// integer result of tensor `tensor_id` takes the units it carries too.
global_tolerance tolerance_for(uint32_t layer_type, int dtype, const void* expected, int64_t len,
                               uint32_t tensor_id) {
  global_tolerance t;
  const bool is_float = dtype == 0 || dtype == 1 || dtype == 8;
  if (!is_float) {
    t.integer = std::max(one_unit_kind(layer_type) ? 1 : 0, carried_units(tensor_id));
    return t;
  }
  // An arg's float output holds positions: exact. (The float outputs of a
  // top-k and a sort are their values, compared as values.)
  if (layer_type == FW_QYNET_ARG) return t;
  double rtol = 0, atol = 0;
  result_cmp_float_rule(dtype, kind_class_of(layer_type), 1, &rtol, &atol);
  t.fp = static_cast<float>(atol * float_range(expected, dtype, len));
  t.fp_relative = rtol;
  return t;
}

// Integer tolerances go through a float and the element type; one the type
// cannot hold becomes its largest value.
template <typename T>
double in_type(double tol) {
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  return static_cast<double>(static_cast<T>(std::min(static_cast<double>(static_cast<float>(tol)), hi)));
}

int global_compare(int dtype, const void* got, const void* expected, int n, global_tolerance tol,
                   const double* extra) {
  using namespace dyn_check;
  switch (dtype) {
    case 0:
      return compare(static_cast<const float*>(got), static_cast<const float*>(expected), n, "",
                     tol.fp, tol.fp_relative, false, extra);
    case 1:
    case 8: {
      std::vector<float> g(static_cast<size_t>(n)), e(static_cast<size_t>(n));
      for (int i = 0; i < n; ++i) {
        uint16_t a, b;
        std::memcpy(&a, static_cast<const uint8_t*>(got) + 2 * i, 2);
        std::memcpy(&b, static_cast<const uint8_t*>(expected) + 2 * i, 2);
        g[i] = widen_half(a, dtype);
        e[i] = widen_half(b, dtype);
      }
      return compare(g.data(), e.data(), n, "", tol.fp, tol.fp_relative, result_cmp_binade(dtype),
                     extra);
    }
    case 2:
      return compare_int(static_cast<const int8_t*>(got), static_cast<const int8_t*>(expected), n,
                         "", in_type<int8_t>(tol.integer));
    case 3:
      return compare_int(static_cast<const uint8_t*>(got), static_cast<const uint8_t*>(expected),
                         n, "", in_type<uint8_t>(tol.integer));
    case 4:
      return compare_int(static_cast<const int16_t*>(got), static_cast<const int16_t*>(expected),
                         n, "", in_type<int16_t>(tol.integer));
    case 5:
      return compare_int(static_cast<const uint16_t*>(got),
                         static_cast<const uint16_t*>(expected), n, "",
                         in_type<uint16_t>(tol.integer));
    case 6:
      return compare_int(static_cast<const int32_t*>(got), static_cast<const int32_t*>(expected),
                         n, "", in_type<int32_t>(tol.integer));
    case 7:
      return compare_int(static_cast<const uint32_t*>(got),
                         static_cast<const uint32_t*>(expected), n, "",
                         in_type<uint32_t>(tol.integer));
    default: return 0;
  }
}

void global_statistics(int dtype, const void* got, const void* expected, int n) {
  using namespace dyn_check;
  switch (dtype) {
    case 0:
      stat_err(static_cast<const float*>(got), static_cast<const float*>(expected), n);
      break;
    case 1:
    case 5:
    case 8: global_stat_err(dtype, got, expected, n); break;
    case 2:
      stat_err(static_cast<const int8_t*>(got), static_cast<const int8_t*>(expected), n);
      break;
    case 3:
      stat_err(static_cast<const uint8_t*>(got), static_cast<const uint8_t*>(expected), n);
      break;
    case 4:
      stat_err(static_cast<const int16_t*>(got), static_cast<const int16_t*>(expected), n);
      break;
    case 6:
      stat_err(static_cast<const int32_t*>(got), static_cast<const int32_t*>(expected), n);
      break;
    case 7:
      stat_err(static_cast<const uint32_t*>(got), static_cast<const uint32_t*>(expected), n);
      break;
    default: break;
  }
}

void dump_local(uint32_t offset, int channels, int len, int dtype, int c_idx, int row_elems) {
  using namespace dyn_check;
  switch (dtype) {
    case 0: print_local_mem<float>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 1:
    case 5:
    case 8: print_local_mem<uint16_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 2: print_local_mem<int8_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 3: print_local_mem<uint8_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 4: print_local_mem<int16_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 6: print_local_mem<int32_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    case 7: print_local_mem<uint32_t>(offset, channels, len, dtype, c_idx, row_elems); break;
    default: break;
  }
}

}  // namespace

extern "C" {

void dynamic_layer_check_run_begin(void) { stat_notice_printed = false; }

void unpack_neuron_tensor_hook(dynamic_context_t* ctx, tensor_basic_info_t* info, int is_output) {
  if (is_output != 0) return;
  const void* ref = reference_of(ctx->ref_input_data, info->tensor_id);
  if (ref == nullptr) return;
  const int size = dyn_check::dtype_size(info->dtype);
  if (size != 4 && get_atomic_cmodel_assert_enable()) {
    QY_ASSERT_AS("unpack_neuron_tensor_hook", "data_size == 4", false);
    return;
  }
  const uint64_t bytes = static_cast<uint64_t>(get_tensor_element_num(info)) * size;
  if (info->addr != 0 && bytes > 0) std::memcpy(global_span(info->addr, bytes), ref, bytes);
  dyn_check::show_tensor_basic_info(info, "unpack_neuron_tensor_hook", 1);
}

void unpack_shape_tensor_hook(dynamic_context_t* ctx, tensor_basic_info_t* info, int is_output) {
  if (is_output != 0) return;
  const void* ref = reference_of(ctx->ref_input_data, info->tensor_id);
  if (ref == nullptr) return;
  dyn_check::show_tensor_basic_info(info, "unpack_shape_tensor_hook", 1);
  const int size = dyn_check::dtype_size(info->dtype);
  if (size != 4 && get_atomic_cmodel_assert_enable()) {
    QY_ASSERT_AS("unpack_shape_tensor_hook", "dsize == 4", false);
    return;
  }
  const uint64_t bytes = static_cast<uint64_t>(get_tensor_element_num(info)) * size;
  if (info->host_data != nullptr && bytes > 0) std::memcpy(info->host_data, ref, bytes);
}

void global_output_hook(dynamic_context_t* ctx, tensor_basic_info_t* info) {
  if (info->addr == 0 || ctx->ref_output_data == nullptr) return;
  const void* expected = reference_of(ctx->ref_output_data, info->tensor_id);
  const bool is_float = info->dtype == 0 || info->dtype == 1 || info->dtype == 8;
  // An unnamed float result is kept too: the layer reading it is judged on it.
  if (expected == nullptr && !(is_float && !dyn_check::stat_mode())) return;
  if (expected != nullptr) stat_notice(ctx);
  int64_t len64 = info->elem_num != 0 ? info->elem_num : get_tensor_element_num(info);
  const int64_t have = expected != nullptr ? reference_count(info->tensor_id) : -1;
  // A selection keeps as many elements as its mask picked: another count
  // than the framework's is a different result, whatever its values (in a
  // 16-bit mode the mask compares values rounded to the type).
  const bool selection = ctx->layer_type == FW_QYNET_MASKED_SELECT ||
                         ctx->layer_type == FW_QYNET_MULTI_MASKED_SELECT;
  if (have >= 0 && len64 != have && !dyn_check::stat_mode() && selection) {
    std::printf("[FATAL] result check failed in %s: the run picked %lld elements, the framework "
                "%lld\n",
                selection_label(info->tensor_id).c_str(), static_cast<long long>(len64),
                static_cast<long long>(have));
    QY_ASSERT_FAIL_AS("global_output_hook", nullptr);
    return;
  }
  // Laid out past its count (33 elements as 2 x 32): the reference's own.
  if (have >= 0 && len64 > have) len64 = have;
  QY_CHECK_ALWAYS(len64 >= 0 && len64 <= std::numeric_limits<int>::max(),
                  "tensor %u of %lld elements", info->tensor_id, static_cast<long long>(len64));
  const int len = static_cast<int>(len64);
  const int size = dyn_check::dtype_size(info->dtype);
  if (size == 0) {
    QY_ASSERT_FAIL_AS("global_output_hook", nullptr);
    return;
  }
  const uint8_t* got = global_span(info->addr, static_cast<uint64_t>(len) * size);
  if (dyn_check::stat_mode()) {
    global_statistics(info->dtype, got, expected, len);
    return;
  }
  if (is_float) keep_rows(info->tensor_id, 0, got, len, info->dtype, len);
  if (expected == nullptr) return;
  int fails = compiler_positions_verdict(info->tensor_id, expected, got, len, info->dtype);
  if (fails == 0) count_compared(info->tensor_id, len, len);
  if (fails < 0 && is_float) fails = compiler_verdict(info->tensor_id);
  if (fails < 0) {
    global_tolerance tol =
        tolerance_for(ctx->layer_type, info->dtype, expected, len, info->tensor_id);
    if (is_float && ctx->layer_type != FW_QYNET_ARG)
      tol.fp = static_cast<float>(tol.fp + inherited_term(info->tensor_id));
    const double* extra = is_float ? softmax_terms(info, expected, got, len) : nullptr;
    fails = global_compare(info->dtype, got, expected, len, tol, extra);
    if (fails == 0) count_compared(info->tensor_id, len, len);
  }
  if (is_float) {
    const double dev = dyn_check::float_deviation(got, expected, len, info->dtype);
    report_deviation(info->tensor_id, dev, float_range(expected, info->dtype, len));
  }
  if (fails == 0) return;
  std::printf("[FATAL] global layer cmp: layer type %d, tensor id %d%s\n",
              static_cast<int>(ctx->layer_type), static_cast<int>(info->tensor_id),
              tensor_label(info->tensor_id).c_str());
  if (selection) {
    // Its elements are the picked ones in order: a mismatch is another
    // pick (in a 16-bit mode the mask compares values rounded to the type).
    std::printf("[FATAL] result check failed in %s: the run's selection of %lld elements is not "
                "the framework's%s\n",
                selection_label(info->tensor_id).c_str(), static_cast<long long>(len64),
                info->dtype == 1 || info->dtype == 8
                    ? " (the mask compares values rounded to the 16-bit type)"
                    : "");
  }
  QY_ASSERT_FAIL_AS("global_output_hook", nullptr);
}

void local_output_hook(dynamic_context_t* ctx, swpipe_info_t* stage, local_output_info_t* out) {
  const local_tensor_data_t& nd = out->node;
  const int dims = std::min(nd.dims, static_cast<int32_t>(DYNAMIC_MAX_DIMS));
  std::printf(
      "%s(): tensor_id=%d, refer_id=%d, local_offset=0x%x, real_c_slice=%d, real_h_slice=%d, \n"
      "  h_idx=%d, h_slice=%d, pad_h_top=%d, elem_num=%d, dims=%d shape={ ",
      "local_output_hook", static_cast<int>(nd.tensor_id), out->refer_id, out->local_offset,
      out->real_c_slice, out->real_h_slice, nd.h_idx, nd.h_slice, nd.pad_h_top, nd.elem_num,
      nd.dims);
  for (int i = 0; i < dims; ++i) std::printf("%d ", nd.shape[i]);
  std::printf("}\n");

  const int size = dyn_check::dtype_size(nd.dtype);
  if (size == 0) {
    QY_ASSERT_FAIL_AS("local_output_hook", nullptr);
    return;
  }
  const int w4 = nd.dims >= 4 ? nd.shape[3] : 1;
  dump_local(out->local_offset, out->real_c_slice, nd.h_slice * w4, nd.dtype, out->c_idx,
             out->real_h_slice * w4);

  dyn_check::local_slice_t s;
  s.local_offset = out->local_offset;
  s.D = 1;
  s.H = 1;
  s.W = 1;
  if (nd.dims == 3) {
    s.H = nd.shape[2];
  } else if (nd.dims == 4) {
    s.H = nd.shape[2];
    s.W = nd.shape[3];
  } else if (nd.dims >= 5) {
    const bool group3d = ctx->group_type == 1;
    if (group3d) s.D = nd.shape[2];
    s.H = nd.shape[group3d ? 3 : 2];
    s.W = 1;
    for (int i = group3d ? 4 : 3; i < dims; ++i) s.W *= nd.shape[i];
  }
  s.C = out->real_c_slice;
  s.n_slice = stage->n_slice;
  s.n_idx = stage->n_idx;
  s.real_h_slice = out->real_h_slice;
  s.h_idx = nd.h_idx;
  s.elem_num = nd.elem_num;
  s.dtype = nd.dtype;
  s.c_idx = out->c_idx;
  s.buffer_c = out->buffer_c;

  const uint32_t id = ctx->layer_type == FW_QYNET_CONV ? static_cast<uint32_t>(out->refer_id)
                                                       : nd.tensor_id;
  s.expected = reference_of(ctx->ref_output_data, id);
  if (s.expected != nullptr) s.expected_count = reference_count(id);
  const bool is_float = nd.dtype == 0 || nd.dtype == 1 || nd.dtype == 8;
  if (ctx->ref_output_data == nullptr ||
      (s.expected == nullptr && !(is_float && !dyn_check::stat_mode())))
    return;
  if (s.expected != nullptr) stat_notice(ctx);

  if (dyn_check::stat_mode()) {
    dyn_check::local_stat_err(s);
    return;
  }
  // The bound's range is the whole reference tensor's, not the slice's.
  int64_t all = 1;
  for (int i = 0; i < dims; ++i) all *= std::max(nd.shape[i], 0);
  if (s.expected_count >= 0) all = std::min(all, s.expected_count);
  const int64_t whole = nd.elem_num > 0 ? std::min<int64_t>(all, nd.elem_num) : all;
  // The rows as the slice walk indexes the whole tensor: its channels all
  // of the tensor's.
  int fails = -1;
  double dev = 0;
  if (is_float && dims >= 2 && s.C == nd.shape[1]) {
    struct sink {
      uint32_t id;
      int dtype;
      int64_t all;
    } k{id, nd.dtype, all};
    dyn_check::local_rows(
        s,
        [](void* c, int64_t first, const void* row, int n) {
          const sink& k = *static_cast<const sink*>(c);
          keep_rows(k.id, first, row, n, k.dtype, k.all);
        },
        &k, &dev);
    if (s.expected != nullptr) fails = compiler_verdict(id);
  }
  if (s.expected == nullptr) return;
  if (fails < 0) {
    const global_tolerance t = tolerance_for(ctx->layer_type, nd.dtype, s.expected, whole, id);
    const bool integer = nd.dtype >= 2 && nd.dtype <= 7;
    const double inherited =
        is_float && ctx->layer_type != FW_QYNET_ARG ? inherited_term(id) : 0.0;
    dev = 0;
    fails = dyn_check::local_memory_result_cmp_cmodel(
        s, integer ? t.integer : static_cast<double>(t.fp) + inherited, t.fp_relative,
        is_float ? &dev : nullptr);
    if (fails == 0)
      count_compared(
          id, std::min<int64_t>(static_cast<int64_t>(s.C) * s.n_slice * s.D * s.real_h_slice * s.W, all),
          all);
  }
  if (is_float) report_deviation(id, dev, float_range(s.expected, nd.dtype, whole));
  if (fails == 0) return;
  char* name = layer_type_str(static_cast<int>(ctx->layer_type));
  std::printf("[FW ERR] local layer cmp: layer type %s, tensor id %d%s\n", name,
              static_cast<int>(id), tensor_label(id).c_str());
  std::free(name);
  QY_ASSERT_FAIL_AS("local_output_hook", nullptr);
}

}  // extern "C"
