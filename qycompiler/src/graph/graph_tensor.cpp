// GraphEdge: one tensor of the graph.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "graph/graph_internal.h"
#include "graph/qycompiler_basics.h"
#include "qycompiler_common.h"
#include "qycompiler_convert.h"
#include "qycompiler_log.h"
#include "qycompiler_utils.h"
#include "qyfunc/qyfunc.h"
#include "qyfunc/qytpu_arch_info.h"

namespace qycompiler {

// This counter is a static member, so the edges of different graphs draw their ids from one
// sequence; the constructor takes the current value and then advances it.
int GraphEdge::next_id = 0;

const TPUInfo& GraphEdge::chip() const { return chip_of<Graph>(owner_); }

namespace {

// Loops over shape entries stay inside the eight slots whatever dims holds.
int shape_slots(int dims) { return std::min(std::max(dims, 0), 8); }

// Elements of `dtype` held by a host buffer.
int64_t host_elems(const HostMem& mem, DATA_TYPE_T dtype) {
  // The buffer size is in bytes and the division rounds down: 10 bytes read as a 4-byte type count
  // as 2 elements. A type without a positive length gives 0 instead of a division by zero.
  const int len = get_type_len(dtype);
  return len > 0 ? static_cast<int64_t>(mem.mem_size() / static_cast<uint64_t>(len)) : 0;
}

// The bytes are reinterpreted, not converted, so T must match the type the data was stored in.
// print_typed_tensor picks T from the tensor's dtype.
template <typename T>
void write_tensor(const void* data, const int* shape, int dims, std::ostream& os, bool binary) {
  print_tensor<T>(static_cast<const T*>(data), shape, dims, os, binary);
}

// print_tensor for one of the nine element types; any other type writes nothing.
void print_typed_tensor(const void* data, DATA_TYPE_T dtype, const int* shape, int dims,
                        std::ostream& os, bool binary) {
  switch (dtype) {
    case DTYPE_FP32:
      write_tensor<float>(data, shape, dims, os, binary);
      break;
    case DTYPE_FP16:
      write_tensor<tpu::fp16>(data, shape, dims, os, binary);
      break;
    case DTYPE_INT8:
      write_tensor<signed char>(data, shape, dims, os, binary);
      break;
    case DTYPE_UINT8:
      write_tensor<unsigned char>(data, shape, dims, os, binary);
      break;
    case DTYPE_INT16:
      write_tensor<short>(data, shape, dims, os, binary);
      break;
    case DTYPE_UINT16:
      write_tensor<unsigned short>(data, shape, dims, os, binary);
      break;
    case DTYPE_INT32:
      write_tensor<int>(data, shape, dims, os, binary);
      break;
    case DTYPE_UINT32:
      write_tensor<unsigned int>(data, shape, dims, os, binary);
      break;
    case DTYPE_BFP16:
      write_tensor<tpu::bf16>(data, shape, dims, os, binary);
      break;
    default:
      break;
  }
}

// A negative axis counts as 0, so {2, -1, 3} gives 0, while a shape without axes gives 1, the
// count of a scalar.
int64_t shape_product(const int* shape, int dims) {
  int64_t n = 1;
  for (int i = 0; i < shape_slots(dims); ++i) n *= std::max(shape[i], 0);
  return n;
}

}  // namespace

void write_tensor_file(const std::string& path, const void* data, int64_t avail, DATA_TYPE_T dtype,
                       const int* shape, int dims, bool binary) {
  // A shape with a zero axis still asks for one element, so an empty buffer takes the skip below.
  // Both need and avail count elements of dtype, not bytes.
  const int64_t need = std::max<int64_t>(shape_product(shape, dims), 1);
  if (data == nullptr || need > avail) {
    QYLOG(2) << "skip dumping " << path << ": " << avail << " elements for a shape of " << need;
    return;
  }
  std::ostringstream text;
  // A type that print_typed_tensor does not handle leaves the text empty, but the file is still
  // handed to write_dump_file.
  print_typed_tensor(data, dtype, shape, std::min(std::max(dims, 0), 8), text, binary);
  // In the compile's output folder, opened as its other output files are.
  write_dump_file(dump_file_path(path), text.str(), binary);
}

// The name receives a pointer to its edge; assign_name later goes through it to reach the owning
// graph.
GraphEdge::GraphEdge(const std::string& n, tensor_param p)
    : id(next_id++), name(this, n), param(std::move(p)) {}

// The old name is moved out before the new one is stored, because rename_tensor runs with the new
// name already in place and needs the old one as an argument. A name without an edge, or an edge
// without an owner, just changes its string.
edge_name& edge_name::assign_name(std::string s) {
  std::string old = std::move(static_cast<std::string&>(*this));
  static_cast<std::string&>(*this) = std::move(s);
  if (edge_ != nullptr && edge_->owner_ != nullptr) edge_->owner_->rename_tensor(edge_, old);
  return *this;
}

// The three values are copied out of mem, so the edge keeps no pointer to it.
void GraphEdge::set_global_mem(const qycompiler_mem_info* mem) {
  QY_ASSERT(mem != nullptr);
  param.global_mem.address = mem->address;
  param.global_mem.size = mem->size;
  param.global_mem.offset = mem->offset;
}

// Fits the shape into n entries: surplus axes are multiplied into the last entry and missing ones
// become 1. With shape {2, 3, 4, 5}, n = 2 gives {2, 60} and n = 6 gives {2, 3, 4, 5, 1, 1}. The
// caller's array must have room for n entries.
int GraphEdge::get_shape(int* out, int n, bool dyn) const {
  const int32_t* src = dyn ? param.shape_dyn : param.shape;
  const int dims = shape_slots(param.dims);
  // An n below 1 asks for the tensor's own rank, capped at 8, so such a caller should provide
  // eight slots. If the rank is not positive either, that value is returned and out stays
  // untouched.
  if (n < 1) n = std::min(param.dims, 8);
  if (n < 1) return n;
  for (int i = 0; i < dims; ++i) {
    if (i < n) {
      out[i] = src[i];
    } else {
      // Slot n - 1 was filled by the previous round of the loop, so it can be multiplied here.
      out[n - 1] *= src[i];
    }
  }
  for (int j = dims; j < n; ++j) out[j] = 1;
  return n;
}

void GraphEdge::set_shape(const int* s, int dims, bool dyn) {
  // Shapes of eight axes and more are not held.
  if (dims >= 8) {
    // The producing layer goes into the message when there is one, so that the user can find which
    // operation made the shape.
    const std::string writer =
        in == nullptr ? std::string()
                      : ", written by layer " + std::to_string(in->get_id()) + " " + in->name;
    QY_FATAL_NO_TRACE("tensor %s%s has %d axes; the compiler holds at most 7: reshape it to "
                      "fewer axes",
                      get_name().c_str(), writer.c_str(), dims);
  }
  // The rank is shared by shape and shape_dyn: setting one of them with a new rank also changes
  // how many entries of the other count. A rank of 0 or less is stored too, and leaves the old
  // entries in place.
  param.dims = dims;
  if (dims <= 0) return;
  memcpy(dyn ? param.shape_dyn : param.shape, s, sizeof(int) * dims);
}

// The element count in 64 bits; shapes come from outside, so the product is
// checked against overflow as it grows.
static int64_t elem_num64(const tensor_param& p, const std::string& name) {
  // Starting at 1 makes a tensor without axes count as one element.
  int64_t n = 1;
  for (int i = 0; i < shape_slots(p.dims); ++i) {
    const int64_t d = p.shape[i];
    // The test runs before the multiplication, since signed overflow is undefined. With n = 2^62
    // and d = 2 the limit is INT64_MAX / 2 = 2^62 - 1, so the assert fires. A zero axis is let
    // through first because it cannot be a divisor, and negative values are compared by magnitude.
    QY_ASSERT(d == 0 || (n < 0 ? -n : n) <= INT64_MAX / (d < 0 ? -d : d),
              "tensor %s: element count of shape %s overflows", name.c_str(), p.toString().c_str());
    n *= d;
  }
  return n;
}

// The 64-bit product can be valid and still not fit the return type: 65536 x 65536 is 2^32 and
// stops here. get_mem_size works on the 64-bit count and does not have this limit.
int GraphEdge::get_elem_num() const {
  const int64_t n = elem_num64(param, name);
  QY_ASSERT(n >= INT_MIN && n <= INT_MAX, "tensor %s: element count of shape %s exceeds int",
            name.c_str(), param.toString().c_str());
  return static_cast<int>(n);
}

// Returns bytes, with the first axis padded to a multiple of 4 or 2 in the 4N and 2N store modes.
// An INT8 tensor of shape {5, 10} has 50 bytes; in 4N mode 5 is rounded up to 8 and the result is
// 50 / 5 * 8 = 80.
int64_t GraphEdge::get_mem_size() const {
  const int64_t size = get_type_len(param.data_type) * elem_num64(param, name);
  if (param.dims <= 0) return size;
  int64_t b = param.shape[0];
  if (param.global_store_mode == STORE_MODE_4N) {
    b = (b + 3) / 4 * 4;
  } else if (param.global_store_mode == STORE_MODE_2N) {
    b = (b + 1) / 2 * 2;
  }
  // This has to come before the division by the first axis. That division leaves no remainder, as
  // the axis is a factor of the count.
  if (param.shape[0] == 0) return 0;
  return size / param.shape[0] * b;
}

// Compares with the static shape, not shape_dyn. The ranks must be equal, so {2, 3} and {2, 3, 1}
// differ.
bool GraphEdge::is_same_shape(const int* s, int n) const {
  if (n != param.dims) return false;
  for (int i = 0; i < shape_slots(n); ++i) {
    if (param.shape[i] != s[i]) return false;
  }
  return true;
}

int GraphEdge::get_sign() const { return is_unsigned_data_type(param.data_type) ? 0 : 1; }

// Entries at the same index of the two tables have the same width, so INT16 becomes UINT16 and
// back. Just the type tag changes, not the stored values. Types outside the tables, and a sign
// other than 0 or 1, leave the tensor as it is.
void GraphEdge::set_sign(int sign) {
  static const DATA_TYPE_T kSigned[] = {DTYPE_INT8, DTYPE_INT16, DTYPE_INT32};
  static const DATA_TYPE_T kUnsigned[] = {DTYPE_UINT8, DTYPE_UINT16, DTYPE_UINT32};
  for (int i = 0; i < 3; ++i) {
    if (sign == 0 && param.data_type == kSigned[i])
      param.data_type = kUnsigned[i];
    else if (sign == 1 && param.data_type == kUnsigned[i])
      param.data_type = kSigned[i];
    else
      continue;
    return;
  }
}

bool GraphEdge::is_neuron() const { return is_NEURON(param.tensor_type); }

bool GraphEdge::is_coeff() const { return is_COEFF(param.tensor_type); }

bool GraphEdge::is_const() const {
  // Prior boxes are computed at run time even over constant inputs.
  if (in != nullptr && in->is(QYNET_PRIORBOX)) return false;
  return param.const_flag != 0 || is_COEFF(param.tensor_type) ||
         param.tensor_type == QYNET_NEURON_CONST || param.tensor_type == QYNET_CPU_CONST;
}

// A tensor that some layer still reads gives false here, whatever can_be_net_output says.
bool GraphEdge::is_output() const {
  return can_be_net_output() && outs.empty() && param.tensor_type != QYNET_NEURON_FLOW;
}

// A flow tensor is valid without a shape or data type. For the others rank 0 is accepted, but a
// negative rank is not.
bool GraphEdge::is_valid() const {
  if (param.tensor_type == QYNET_NEURON_FLOW) return true;
  return param.tensor_type != QYNET_TENSOR_UNKNOWN && param.dims >= 0 &&
         param.data_type != DTYPE_UNKNOWN;
}

// The decision rests on the first consumer, which must be a convolution that reads this tensor as
// input 1. The input count is tested before ins[1] is read.
bool GraphEdge::is_winograd_weight() const {
  if (outs.empty()) return false;
  const GraphNode* conv = outs[0];
  if (!conv->is(QYNET_CONV) || conv->ins.size() < 2 || conv->ins[1] != this) return false;
  return conv->param.layer_param_u.conv_param.use_winograd > 0;
}

// The size comes from the static shape and the current data type, so both must be set before this
// call. Store-mode padding is not part of it.
void* GraphEdge::alloc_host_data() {
  param.host_mem.alloc(get_elem_num(), param.data_type);
  return param.host_mem.data();
}

// Copies the whole host buffer, so dst needs room for mem_size() bytes, which need not match the
// size the shape gives.
void GraphEdge::mem_copyto(void* dst) const {
  QY_ASSERT(param.host_mem.data());
  memcpy(dst, param.host_mem.data(), param.host_mem.mem_size());
}

void GraphEdge::convert_to(DATA_TYPE_T dtype) { convert_host_data<GraphEdge>(this, dtype); }

uint64_t GraphEdge::get_globalmem_addr(uint64_t* size) const {
  QY_ASSERT(is_neuron() || is_coeff());
  if (size != nullptr) *size = param.global_mem.size;
  return param.global_mem.address;
}

void* GraphEdge::get_globalmem_ptr() const {
  const uint64_t addr = get_globalmem_addr(nullptr);
  // Address 0 is taken as no global memory. dump_data relies on the null result to fall back to
  // the host buffer.
  if (addr == 0) return nullptr;
  // Device addresses are translated by the chip's backend binding: the
  // host view of the tensor's global memory on the bound model.
  QYFunc* backend = QYFunc::instance();
  QY_ASSERT(backend != nullptr,
            "no backend binding to translate device address 0x%llx of tensor_id=%d",
            static_cast<unsigned long long>(addr), id);
  return backend->get_global_memaddr(addr);
}

void GraphEdge::print(std::stringstream& ss, const char* suffix) const {
  const TENSOR_TYPE_T type = param.tensor_type;
  ss << id;
  if (type == QYNET_TENSOR_UNKNOWN) {
    ss << " UNKNOWN_TENSOR";
  } else if (type == QYNET_NEURON_ARRAY) {
    const tensor_array_param_t* ta = param.tensor_array_param.get();
    ss << " ARRAY[";
    if (ta != nullptr) ss << ta->tensors.size();
    ss << "][";
    if (ta == nullptr || ta->elem_identical == 0) ss << "* ";
    const int dims = shape_slots(param.dims);
    // The last axis is written separately so that no space precedes the closing bracket.
    for (int i = 0; i + 1 < dims; ++i) ss << param.shape[i] << " ";
    if (dims > 0) ss << param.shape[dims - 1];
    ss << "] " << get_data_type_string(param.data_type);
  } else if (type == QYNET_NEURON_FLOW) {
    ss << " FLOW";
  } else {
    if (param.dims == -1) {
      ss << " [UNKNOWN]";
    } else {
      ss << " [";
      for (int i = 0; i < shape_slots(param.dims); ++i) ss << (i ? " " : "") << param.shape[i];
      ss << "]";
    }
    ss << " " << get_tensor_type_short_string(type) << " " << get_data_type_string(param.data_type);
    // The count comes from the bytes the buffer holds, not from the shape, so printing stays
    // inside the buffer. Up to 8 values appear; 12 held values print 8 and end in "...>".
    const int64_t count = host_elems(param.host_mem, param.data_type);
    if (count > 0) {
      const int shown = static_cast<int>(std::min<int64_t>(count, 8));
      ss << array_to_string(param.host_mem.data(), param.data_type, shown, " ", "<",
                            count > 8 ? "...>" : ">", shown);
    }
  }
  if (suffix != nullptr) ss << suffix;
}

void GraphEdge::dump_data(const char* name_arg, bool binary) const {
  const std::string base =
      name_arg != nullptr ? std::string(name_arg) : "tensor_" + std::to_string(id) + "_data";
  const void* data = nullptr;
  int64_t avail = 0;
  // Global memory is preferred for neurons and coefficients, and the host buffer serves the rest.
  // Shape tensors skip the device lookup and go straight to the host buffer.
  if ((is_neuron() || is_coeff()) && param.tensor_type != QYNET_NEURON_SHAPE) {
    data = get_globalmem_ptr();
    if (data != nullptr) {
      const int len = get_type_len(param.data_type);
      avail = len > 0 ? static_cast<int64_t>(param.global_mem.size / len) : 0;
    }
  }
  if (data == nullptr) {
    data = param.host_mem.data();
    avail = host_elems(param.host_mem, param.data_type);
  }
  if (data == nullptr) return;

  // Coefficients are dumped with their static shape, other tensors with the dynamic one.
  const int* shape = is_coeff() ? param.shape : param.shape_dyn;
  const int dims = param.dims;
  // These buffers are declared out here because data may point into one of them until
  // write_tensor_file has returned.
  std::vector<unsigned char> reordered;
  std::vector<short> reordered16;
  if (param.global_store_mode == STORE_MODE_4N || param.global_store_mode == STORE_MODE_2N) {
    int nm[2];
    // The two-dimensional view (n, rest) of the dumped shape.
    int n = dims > 0 ? shape[0] : 1;
    int64_t m = dims > 0 ? shape_product(shape + 1, dims - 1) : 1;
    nm[0] = n;
    nm[1] = static_cast<int>(m);
    const int64_t count = std::max<int64_t>(get_elem_num(), 0);
    const int k = param.global_store_mode == STORE_MODE_4N ? 4 : 2;
    // Elements the packed source occupies, with n rounded up to a whole group. For n = 5, m = 10
    // in 4N mode this is 8 * 10 = 80, although 50 are written out.
    const int64_t source = (static_cast<int64_t>(std::max(n, 0)) + k - 1) / k * k * m;
    // Two bounds are checked: the output buffer is sized from the static shape while n and m may
    // come from the dynamic one, and the source must hold its padded groups as well.
    if (static_cast<int64_t>(nm[0]) * nm[1] > count || source > avail) {
      QYLOG(2) << "skip dumping tensor_id=" << id << ": store-mode data smaller than its shape";
      return;
    }
    // 4N data is unpacked as single bytes and 2N data as 16-bit values; the element type itself
    // matters again when the file is written.
    if (param.global_store_mode == STORE_MODE_4N) {
      reordered.resize(count);
      convert_4N_to_1N(static_cast<const unsigned char*>(data), nm[0], nm[1], reordered.data());
      data = reordered.data();
    } else {
      reordered16.resize(count);
      convert_2N_to_1N(static_cast<const short*>(data), nm[0], nm[1], reordered16.data());
      data = reordered16.data();
    }
    // From here on data is the unpacked copy, so the limit is its size and no longer that of the
    // source.
    avail = count;
  }
  write_tensor_file(base + (binary ? ".bin" : ".txt"), data, avail, param.data_type, shape, dims,
                    binary);
}

}  // namespace qycompiler
