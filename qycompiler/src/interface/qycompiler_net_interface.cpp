/*
 * Turns the names, shapes and host data of front-end calls into tensor entries and layers of the
 * net graph. The insert functions append name and parameter pairs to a list, checking dims before
 * the eight-entry shape array is filled; the layer functions build an input and an output list and
 * move both into the graph. Tensors known only by name get an unknown placeholder. Coefficients
 * share one path that picks the tensor type from a kind number, counts elements and attaches the
 * data. That path may take over a buffer lent beforehand on the same thread instead of assigning
 * from the caller's pointer.
 */
#include "qycompiler_net_interface.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "graph/qycompiler_basics.h"
#include "graph/qycompiler_net_graph.h"
#include "qycompiler_if_guard.h"
#include "qycompiler_if_internal.h"
#include "qycompiler_log.h"
#include "qycompiler_net.h"

namespace qycompiler {

namespace {

// Lets the dims check read as the condition the log has always shown.
struct dims_view {
  size_t n;
  size_t size() const { return n; }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtype-limits"
void check_neuron_dims(dims_view tensor_shape) {
  // The condition is logged as written: keep its spacing.
  // clang-format off
  QY_ASSERT(tensor_shape.size()>=0 && tensor_shape.size()<= MAX_SHAPE_DIMS,
            "0 <= tensor_shape dims:%lu <= MAX_SHAPE_DIMS:8", tensor_shape.size());
  // clang-format on
}
#pragma GCC diagnostic pop

// "<entry>: " inside a flat entry, so that the line names the call.
std::string entry_prefix() {
  return current_flat_entry() != nullptr ? std::string(current_flat_entry()) + ": " : "";
}

// Constant data are copied into a tensor_param of eight shape entries.
void check_const_dims(long dims, const std::string& name) {
  QY_ASSERT(dims <= MAX_SHAPE_DIMS, "%stensor '%s' has %ld dims, at most MAX_SHAPE_DIMS:8",
            entry_prefix().c_str(), name.c_str(), dims);
}

// Element count of a constant; a negative entry has no element count. The
// caller's data are read by it, so it is checked before: at most an int,
// as the graph counts elements.
int64_t const_elem_count(const int32_t* shape, int dims, const std::string& name) {
  int64_t count = 1;
  for (int i = 0; i < dims; ++i) {
    QY_ASSERT(shape[i] >= 0, "%sconstant tensor '%s' has negative dim %d: %d",
              entry_prefix().c_str(), name.c_str(), i, shape[i]);
    // Dividing the limit avoids overflow in the product: for 65536 x 32768, count 65536 exceeds
    // INT_MAX / 32768 = 65535 and the compile stops. A zero entry skips the division and makes the
    // count 0.
    QY_ASSERT(shape[i] == 0 || count <= INT_MAX / shape[i],
              "%sconstant tensor '%s' has too many elements", entry_prefix().c_str(), name.c_str());
    count *= shape[i];
  }
  return count;
}

// The placeholder for a tensor known only by name: dims -1 sets it apart from a scalar, which has
// dims 0.
tensor_param unknown_tensor_param() {
  tensor_param param;
  param.tensor_type = QYNET_TENSOR_UNKNOWN;
  param.data_type = DTYPE_UNKNOWN;
  param.dims = -1;
  return param;
}

// Shape entries from the vector, 1 for the rest of the eight.
void fill_shape(tensor_param& param, const std::vector<int>& shape) {
  // A shape {2, 3} becomes 2, 3, 1, 1, 1, 1, 1, 1 with dims 2. The rank is stored uncut, so
  // callers must have checked that it is at most eight.
  for (int i = 0; i < MAX_SHAPE_DIMS; ++i) {
    param.shape[i] = i < static_cast<int>(shape.size()) ? shape[i] : 1;
  }
  param.dims = static_cast<int32_t>(shape.size());
}

}  // namespace

// With dims of zero or less the shape comes out empty and the pointer is not looked at, so it may
// be null then. A null name becomes an empty one.
void common_proc_tensor_info(std::vector<int>& shape_out, std::string& name_out, const int* shape,
                             int dims, const char* name) {
  shape_out.clear();
  if (dims > 0) {
    QY_ASSERT(shape != nullptr, "tensor '%s' has invalid shape", name != nullptr ? name : "");
    shape_out.assign(shape, shape + dims);
  }
  name_out = name != nullptr ? name : "";
}

void common_proc_io_info(std::vector<int>& in_shape, std::vector<int>& out_shape,
                         std::string& in_name, std::string& out_name, const int* in_dims_arr,
                         int in_dims, const char* in_name_c, const int* out_dims_arr, int out_dims,
                         const char* out_name_c) {
  common_proc_tensor_info(in_shape, in_name, in_dims_arr, in_dims, in_name_c);
  common_proc_tensor_info(out_shape, out_name, out_dims_arr, out_dims, out_name_c);
}

// Yields null for a name the graph does not know. Otherwise the pointer leads to the graph's own
// entry, so a write through it changes the graph.
tensor_param* try_to_get_existed_tensor_param(const char* name, qycompiler_net* net) {
  NetGraph* graph = net->get_net_graph();
  int id = graph->try_to_get_tensor_id_by_name(name);
  return id < 0 ? nullptr : &graph->get_tensor_param(id);
}

void insert_neuron_tensor(tensor_list_t& list, const std::vector<int>& shape,
                          const std::string& name, DATA_TYPE_T dtype, int fc_flag) {
  check_neuron_dims({shape.size()});
  tensor_param param;
  param.const_flag = 0;
  param.tensor_type = fc_flag != 0 ? QYNET_NEURON_FC : QYNET_NEURON;
  fill_shape(param, shape);
  param.data_type = dtype;
  list.emplace_back(name, param);
}

void add_neuron_io_layer(layer_param& param, const std::vector<int>& input_shape,
                         const std::string& input_name, DATA_TYPE_T input_dtype,
                         const std::vector<int>& output_shape, const std::string& output_name,
                         DATA_TYPE_T output_dtype, qycompiler_net* net) {
  tensor_list_t ins;
  tensor_list_t outs;
  insert_neuron_tensor(ins, input_shape, input_name, input_dtype, 0);
  insert_neuron_tensor(outs, output_shape, output_name, output_dtype, 0);
  net->net_graph_add_layer(param, std::move(ins), std::move(outs));
}

// Negative dims, an unknown type or fc_flag -1 each mean that the caller cannot describe the
// tensor; it then enters the list as a placeholder, and the shape pointer is ignored.
void insert_neuron_tensor_c(tensor_list_t& list, const char* name, const int* shape, int dims,
                            DATA_TYPE_T dtype, int fc_flag) {
  if (dims < 0 || dtype == DTYPE_UNKNOWN || fc_flag == -1) {
    common_insert_tensor(list, name, nullptr);
    return;
  }
  // clang-format off
  QY_ASSERT(dims==0 || shape != nullptr, "tensor '%s' has invalid shape", name);
  // clang-format on
  // Checked before the caller's array is read.
  check_neuron_dims({static_cast<size_t>(dims)});
  insert_neuron_tensor(list, std::vector<int>(shape, shape + dims), name, dtype, fc_flag);
}

// The entry holds a copy of `param`, or the unknown placeholder when it is null. The returned
// pointer refers to the entry in `list`, so changes through it go along when the list is handed to
// the graph.
tensor_param* common_insert_tensor(tensor_list_t& list, const std::string& name,
                                   const tensor_param* param) {
  list.emplace_back(name, param != nullptr ? *param : unknown_tensor_param());
  return &list.back().second;
}

namespace {

// The entry of a coefficient without its host data, and its element count.
tensor_param coefficient_param(const std::vector<int>& shape, const std::string& name,
                               DATA_TYPE_T dtype, int kind, int64_t* elements) {
  check_const_dims(static_cast<long>(shape.size()), name);
  tensor_param param;
  param.data_type = dtype;
  fill_shape(param, shape);
  param.const_flag = 1;
  int64_t count = const_elem_count(param.shape, param.dims, name);
  switch (kind) {
    case 1:
      param.tensor_type = QYNET_COEFF_NEURON;
      break;
    case 2:
      param.tensor_type = QYNET_COEFF_FC;
      break;
    case 3:
      param.tensor_type = QYNET_NEURON_CONST;
      break;
    case 4:
      param.tensor_type = QYNET_COEFF_WINOGRAD;
      break;
    default:
      param.tensor_type = QYNET_COEFF;
      break;
  }
  // A shape of {3, 2, 5} has 30 elements, 10 per batch item; the batch rounds up to 4, so 40
  // elements are read. The shape itself stays {3, 2, 5}. A batch of 0 is handled apart because
  // count / n would divide by zero.
  if (kind == 3 && (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8)) {
    // 8-bit constants are stored four batch items interleaved; the caller's
    // data already have the batch padded to a multiple of four.
    int64_t n = param.shape[0];
    count = n == 0 ? 0 : (n + 3) / 4 * 4 * (count / n);
    param.global_store_mode = STORE_MODE_4N;
  }
  *elements = count;
  return param;
}

}  // namespace

namespace {

// The bytes a front end lends (qy_lend_host_data).
struct host_loan {
  const void* data = nullptr;
  uint64_t bytes = 0;
  void (*release)(void*) = nullptr;
  void* context = nullptr;
};
// One pending loan per thread: it is seen only by coefficient inserts on the thread that lent it,
// and stays until one takes it or another call replaces it.
thread_local host_loan loan;

// Whether `mem` took the loan of exactly `bytes` bytes at `data`.
bool take_loan(HostMem& mem, const void* data, int64_t count, DATA_TYPE_T dtype) {
  // The count is compared by division, so no product can overflow, and the remainder test catches
  // what division hides: 42 bytes of a 4-byte type also give 10 elements but are refused. The test
  // for len <= 0 has to precede both.
  const int64_t len = get_type_len(dtype);
  if (loan.data == nullptr || loan.data != data || count <= 0 || len <= 0 ||
      static_cast<uint64_t>(count) != loan.bytes / static_cast<uint64_t>(len) ||
      loan.bytes % static_cast<uint64_t>(len) != 0)
    return false;
  // The release callback and its context pass to the memory object here. Clearing the loan
  // afterwards keeps it from being taken twice, and keeps the next lend call from releasing a
  // buffer that is now in use.
  mem.adopt(const_cast<void*>(data), loan.bytes, dtype, loan.release, loan.context);
  loan = host_loan();
  return true;
}

}  // namespace

// Without data the entry is still added, only with a log line. For kind 3 with an 8-bit type
// `data` must hold the padded count of elements, not just the product of the shape. A loan that
// does not match exactly is left pending and the data are assigned the ordinary way.
void insert_coefficient_tensor(tensor_list_t& list, const std::vector<int>& shape,
                               const std::string& name, DATA_TYPE_T dtype, int kind,
                               const void* data) {
  int64_t count = 0;
  tensor_param param = coefficient_param(shape, name, dtype, kind, &count);
  if (data != nullptr) {
    if (!take_loan(param.host_mem, data, count, dtype)) param.host_mem.raw_assign(data, count, dtype);
  } else {
    QYLOG(4) << name << " has NO DATA as coeff!";
  }
  list.emplace_back(name, std::move(param));
}

// Lets the caller write straight into the tensor's memory. `fill` runs once, before the entry
// joins the list, and must cover the padded batch for 8-bit data of kind 3; with no elements it is
// not called. A pending loan is not considered here.
void insert_coefficient_tensor(tensor_list_t& list, const std::vector<int>& shape,
                               const std::string& name, DATA_TYPE_T dtype, int kind,
                               const std::function<void(void*)>& fill) {
  int64_t count = 0;
  tensor_param param = coefficient_param(shape, name, dtype, kind, &count);
  if (count > 0) {
    param.host_mem.alloc(count, dtype);
    fill(param.host_mem.data());
  } else {
    param.host_mem.raw_assign(nullptr, 0, dtype);  // no bytes, but the type recorded
  }
  list.emplace_back(name, std::move(param));
}

void insert_coeff_tensor(tensor_list_t& list, const std::vector<int>& shape,
                         const std::string& name, DATA_TYPE_T dtype, const void* data) {
  insert_coefficient_tensor(list, shape, name, dtype, 0, data);
}

void insert_coeff_neuron_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                const std::string& name, DATA_TYPE_T dtype, const void* data) {
  insert_coefficient_tensor(list, shape, name, dtype, 1, data);
}

// The dims are checked here although the shared path checks them again, because building the
// vector already reads that many entries from the caller's array.
void insert_coeff_neuron_tensor_c(tensor_list_t& list, const char* name, const int* shape, int dims,
                                  DATA_TYPE_T dtype, const void* data) {
  QY_ASSERT(dims >= 0 && (dims == 0 || shape != nullptr), "tensor '%s' has invalid shape", name);
  check_const_dims(dims, name);
  insert_coeff_neuron_tensor(list, std::vector<int>(shape, shape + dims), name, dtype, data);
}

// Kind 3 is the one with batch padding, so for 8-bit types the caller passes data whose batch is
// already filled up to a multiple of four.
void insert_neuron_const_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                const std::string& name, DATA_TYPE_T dtype, void* data) {
  insert_coefficient_tensor(list, shape, name, dtype, 3, data);
}

void insert_coeff_winograd_tensor(tensor_list_t& list, const std::vector<int>& shape,
                                  const std::string& name, DATA_TYPE_T dtype, void* data) {
  insert_coefficient_tensor(list, shape, name, dtype, 4, data);
}

// A name the graph already has must belong to a shape tensor, and its entry is reused: data,
// shape, type and const_flag of this call are then ignored. The result points to the graph's entry
// in that case, but to the new list entry otherwise.
tensor_param* insert_shape_tensor(tensor_list_t& list, const char* name, const void* data,
                                  const int* shape, int dims, qycompiler_net* net,
                                  DATA_TYPE_T dtype, bool const_flag) {
  tensor_param* exist_param = try_to_get_existed_tensor_param(name, net);
  if (exist_param != nullptr) {
    QY_ASSERT(exist_param->tensor_type == QYNET_NEURON_SHAPE,
              "existed_tensor type:%d should be QYNET_NEURON_SHAPE:7, name:%s",
              exist_param->tensor_type, name);
    return insert_existed_tensor(list, name, net);
  }
  tensor_param param;
  param.tensor_type = QYNET_NEURON_SHAPE;
  param.data_type = dtype;
  param.dims = dims;
  param.const_flag = const_flag ? 1 : 0;
  // A null shape or dims of zero or less count as one element.
  int64_t count = 1;
  if (shape != nullptr && dims > 0) {
    check_const_dims(dims, name);
    for (int i = 0; i < dims; ++i) param.shape[i] = shape[i];
    count = const_elem_count(param.shape, dims, name);
  }
  param.host_mem.raw_assign(data, count, dtype);
  list.emplace_back(name, param);
  return &list.back().second;
}

// The list gets a copy while the returned pointer leads to the graph's entry, so later writes
// through it do not reach the copy in the list.
tensor_param* insert_existed_tensor(tensor_list_t& list, const char* name, qycompiler_net* net) {
  NetGraph* graph = net->get_net_graph();
  tensor_param& param = graph->get_tensor_param(graph->get_tensor_id_by_name(name));
  list.emplace_back(name, param);
  return &param;
}

// How many elements fit in 32 bits; types not listed, the 32-bit ones among them, give 1.
int get_data_num_in_32bit(DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 4;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
    case DTYPE_BFP16:
      return 2;
    default:
      return 1;
  }
}

// `count` is in elements, not bytes. Types not named here are taken as two bytes wide, so a new
// type of another width needs its own case. A count of zero or less copies nothing; a negative one
// would turn into a huge size_t.
void qy_memcpy(void* dst, const void* src, int count, DATA_TYPE_T dtype) {
  size_t width = 2;
  if (dtype == DTYPE_INT8 || dtype == DTYPE_UINT8) {
    width = 1;
  } else if (dtype == DTYPE_FP32 || dtype == DTYPE_INT32 || dtype == DTYPE_UINT32) {
    width = 4;
  }
  if (count > 0) memcpy(dst, src, static_cast<size_t>(count) * width);
}

// Converts a single element, read from `in` by its type. Types without a case, such as INT32 and
// FP16, end in the fatal error.
void qy_prompt_int_to_float(float* out, const void* in, DATA_TYPE_T dtype) {
  switch (dtype) {
    case DTYPE_FP32:
      memcpy(out, in, sizeof(float));
      break;
    case DTYPE_INT8:
      *out = static_cast<float>(*static_cast<const int8_t*>(in));
      break;
    case DTYPE_UINT8:
      *out = static_cast<float>(*static_cast<const uint8_t*>(in));
      break;
    case DTYPE_INT16:
      *out = static_cast<float>(*static_cast<const int16_t*>(in));
      break;
    case DTYPE_UINT16:
      *out = static_cast<float>(*static_cast<const uint16_t*>(in));
      break;
    default:
      QY_FATAL_NO_TRACE("FP16 not implemented");
  }
}

// Euclid's algorithm: (12, 18) goes to (6, 12), then (0, 6), and returns 6. With a = 0 the result
// is b.
int gcd(int a, int b) {
  while (a != 0) {
    int r = b % a;
    b = a;
    a = r;
  }
  return b;
}

// Divides before multiplying to keep the intermediate value small: 12 and 18 give 18 * (12 / 6) =
// 36. The arguments must not both be 0, since their gcd, the divisor, is then 0.
int lcm(int a, int b) { return b * (a / gcd(a, b)); }

namespace {

// The two overloads let the template below treat C strings and std::string alike.
const char* name_of(const char* name) { return name; }
const char* name_of(const std::string& name) { return name.c_str(); }

}  // namespace

// Adds a layer whose tensors are given by name alone. The caller's param is copied before the type
// is set, so the caller's object keeps its own layer_type; a null param means a default one.
template <typename T>
void qycompiler_net_inf_common(layer_type type, const std::vector<T>& ins,
                               const std::vector<T>& outs, qycompiler_net* net,
                               layer_param* param) {
  layer_param layer;
  if (param != nullptr) layer = *param;
  layer.layer_type = type;
  tensor_list_t in_list;
  tensor_list_t out_list;
  for (const T& name : ins) common_insert_tensor(in_list, name_of(name), nullptr);
  for (const T& name : outs) common_insert_tensor(out_list, name_of(name), nullptr);
  net->net_graph_add_layer(layer, std::move(in_list), std::move(out_list));
}

// The template body is visible only in this source file, so callers elsewhere can link against
// just these two instantiations; another name type needs its own line here.
template void qycompiler_net_inf_common<const char*>(layer_type, const std::vector<const char*>&,
                                                     const std::vector<const char*>&,
                                                     qycompiler_net*, layer_param*);
template void qycompiler_net_inf_common<std::string>(layer_type, const std::vector<std::string>&,
                                                     const std::vector<std::string>&,
                                                     qycompiler_net*, layer_param*);

// The output entry is copied from the input entry, which is itself the unknown placeholder. The
// copy has to happen before in_list is moved, as in_param points into it.
void _qycompiler_net_inf_forward(layer_type type, const char* in, const char* out,
                                 qycompiler_net* net) {
  layer_param layer(type);
  tensor_list_t in_list;
  tensor_list_t out_list;
  tensor_param* in_param = common_insert_tensor(in_list, in, nullptr);
  common_insert_tensor(out_list, out, in_param);
  net->net_graph_add_layer(layer, std::move(in_list), std::move(out_list));
}

void qycompiler_net_inf_identity(const char* in, const char* out, qycompiler_net* net) {
  _qycompiler_net_inf_forward(QYNET_IDENTITY, in, out, net);
}

// An output is a forwarding layer with a derived name, so "prob" leads to "prob@out". The
// temporary string lives until the call has returned, which keeps its c_str() valid throughout.
void qycompiler_net_inf_output_v2(const char* name, qycompiler_net* net) {
  _qycompiler_net_inf_forward(QYNET_OUTPUT, name, (std::string(name) + "@out").c_str(), net);
}

}  // namespace qycompiler

// Offers a buffer to the next coefficient insert on this thread with the same pointer and exact
// size. Lending again before it was taken releases the earlier buffer, and null data just
// withdraws the pending loan.
extern "C" void qy_lend_host_data(const void* data, uint64_t bytes, void (*release)(void*),
                                  void* context) {
  // The old loan is set aside and the new one stored before the old release callback runs, so a
  // callback that calls in here again meets the new loan and not the one being released.
  const qycompiler::host_loan unused = qycompiler::loan;
  qycompiler::loan = {data, data != nullptr ? bytes : 0, data != nullptr ? release : nullptr,
                      data != nullptr ? context : nullptr};
  if (unused.data != nullptr && unused.release != nullptr) unused.release(unused.context);
}
