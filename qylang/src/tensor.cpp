/*
 * Holds a tensor's shape, data type, name and buffer, and controls when each may still change. A
 * tensor keeps separate CPU and TPU shapes over one shared buffer, and shape() and count() answer
 * with one or the other depending on whether a layer is being compiled. Memory allocates only when
 * its data is first asked for, and reshape replaces the buffer only when it must grow. Status bits
 * lock attributes once set, and ops_using locks them all; the shape lock, and the data lock where
 * it is tested, are lifted during a build.
 */
#include "tensor.h"

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "fatal.h"
#include "half_number.h"
#include "qycompiler_if.h"
#include "qylog.h"
#include "session.h"

namespace qylang {
namespace {

// Each bit marks one attribute as settled. ALL_FIXED is their union, 1 + 2 + 4 + 8 + 16 = 31, so a
// new bit has to be added to it as well.
enum StatusBit : uint32_t {
  DATA_SET = 1,
  DTYPE_FIXED = 2,
  TENSOR_TYPE_FIXED = 4,
  NAME_SET = 8,
  SHAPE_FIXED = 16,
  ALL_FIXED = 31
};

// While an operator emits its layer, or in COMPILE_TPU mode, tensors answer
// with their TPU shape.
bool compiling() { return get_layer_qylang_flag() || qylang_mode == COMPILE_TPU; }

// The list ends at the first extent that is zero or negative: {2, 3, 0, 5} yields [2, 3]. A zero
// extent can therefore be given only through the vector overloads.
std::vector<int> leading_positive(std::initializer_list<int> dims) {
  std::vector<int> shape;
  for (int d : dims) {
    if (d <= 0) break;
    shape.push_back(d);
  }
  return shape;
}

}  // namespace

uint32_t Tensor::id = 0;

// ---- Memory

Memory::~Memory() { release(); }

// Frees only memory allocated here; a borrowed pointer is just dropped. head_ is left alone, so a
// caller that keeps using the object must set it afterwards, as set_data and reset do.
void Memory::release() {
  if (own_cpu_data_) free(data_);
  data_ = nullptr;
  own_cpu_data_ = false;
}

// Allocates on first use, zero-filled, so a tensor that was never written reads as zeros. Later
// calls return the same pointer until reset or set_data replaces it.
void* Memory::data() {
  if (head_ == UNINITIALIZED) {
    // One byte at least, so an empty buffer still has an address.
    data_ = calloc(size_ == 0 ? 1 : size_, 1);
    QYLANG_CHECK(data_);
    own_cpu_data_ = true;
    head_ = INITIALIZED;
  }
  return data_;
}

// Borrows the pointer without copying. The caller keeps ownership and must keep the memory alive
// while it is used here; size_ is not updated.
void Memory::set_data(const void* data) {
  release();
  data_ = const_cast<void*>(data);
  own_cpu_data_ = false;
  head_ = INITIALIZED;
}

// Discards the contents; the next call to data() allocates a zeroed buffer of the new size.
void Memory::reset(size_t size) {
  release();
  size_ = size;
  head_ = UNINITIALIZED;
}

// ---- Tensor: construction

void Tensor::auto_name() {
  name_ = "tensor" + std::to_string(id);
  // 4294967295 is never used: the counter wraps after 4294967294.
  id = (id >= 4294967294u) ? 0 : id + 1;
}

// No status bit is set, so the type, name and tensor type can each still be set once.
Tensor::Tensor() : data_(new Memory()) { auto_name(); }

Tensor::Tensor(DataType dtype, int d0, int d1, int d2, int d3, int d4, int d5, int d6, int d7)
    : Tensor(dtype, leading_positive({d0, d1, d2, d3, d4, d5, d6, d7})) {}

Tensor::Tensor(DataType dtype, const std::vector<int>& shape) : data_(new Memory()) {
  auto_name();
  dtype_ = dtype;
  // The element size must be in place before reshape, which uses it to size the buffer.
  dtype_size_ = get_dtype_size(dtype);
  status_ |= DTYPE_FIXED;
  reshape(shape);
}

Tensor::Tensor(const std::string& name, DataType dtype, int d0, int d1, int d2, int d3, int d4,
               int d5, int d6, int d7)
    : Tensor(name, dtype, leading_positive({d0, d1, d2, d3, d4, d5, d6, d7})) {}

Tensor::Tensor(const std::string& name, DataType dtype, const std::vector<int>& shape)
    : data_(new Memory()), name_(name), dtype_(dtype), dtype_size_(get_dtype_size(dtype)) {
  status_ |= DTYPE_FIXED | NAME_SET;
  reshape(shape);
}

Tensor::Tensor(const std::string& name, DataType dtype, TensorType dtensor,
               const std::vector<int>& shape)
    : data_(new Memory()),
      name_(name),
      tensor_type_(dtensor),
      dtype_(dtype),
      dtype_size_(get_dtype_size(dtype)) {
  status_ |= DTYPE_FIXED | NAME_SET | TENSOR_TYPE_FIXED;
  reshape(shape);
}

// A moved-from tensor holds a null pointer here, and deleting null does nothing.
Tensor::~Tensor() { delete data_; }

Tensor::Tensor(Tensor&& o) noexcept
    : data_(o.data_),
      cpu_shape_(std::move(o.cpu_shape_)),
      tpu_shape_(std::move(o.tpu_shape_)),
      cpu_count_(o.cpu_count_),
      tpu_count_(o.tpu_count_),
      capacity_(o.capacity_),
      name_(o.name_),
      session_(o.session_),
      tensor_type_(o.tensor_type_),
      dtype_(o.dtype_),
      dtype_size_(o.dtype_size_),
      status_(o.status_) {
  // Gives up the buffer so that only the new tensor deletes it. The source may then be destroyed
  // or assigned to, but its data must not be used.
  o.data_ = nullptr;
}

Tensor& Tensor::operator=(Tensor&& o) noexcept {
  // Without this test, self-assignment would delete the buffer and then keep the dangling pointer.
  if (this == &o) return *this;
  delete data_;
  data_ = o.data_;
  o.data_ = nullptr;
  cpu_shape_ = std::move(o.cpu_shape_);
  tpu_shape_ = std::move(o.tpu_shape_);
  cpu_count_ = o.cpu_count_;
  tpu_count_ = o.tpu_count_;
  capacity_ = o.capacity_;
  name_ = o.name_;
  session_ = o.session_;
  tensor_type_ = o.tensor_type_;
  dtype_ = o.dtype_;
  dtype_size_ = o.dtype_size_;
  status_ = o.status_;
  return *this;
}

// ---- shape

void Tensor::grow_to(int64 count) {
  capacity_ = count;
  data_->reset(static_cast<size_t>(count) * dtype_size_);
}

void Tensor::reshape(int d0, int d1, int d2, int d3, int d4, int d5, int d6, int d7) {
  reshape(leading_positive({d0, d1, d2, d3, d4, d5, d6, d7}));
}

void Tensor::reshape(const std::vector<int>& shape) {
  // The shape lock applies outside a build only; during one, builders may reshape locked outputs.
  if ((status_ & SHAPE_FIXED) && !qylang_in_build) {
    QYLANG_FATAL("Shape of the tensor had been set to fixed, cannot reshape again\n\n");
  }
  const bool in_compile = compiling();
  // Outside a build both shapes may be updated by one call. During a build only one side is,
  // chosen by whether a layer is being compiled.
  const bool reshape_cpu = is_compute_en() && (!qylang_in_build || !in_compile);
  const bool reshape_npu = is_compile_en() && (!qylang_in_build || in_compile);
  // An empty shape keeps this value: a scalar has one element.
  int64 count = 1;
  if (shape.empty()) {
    // A scalar: no axes left over from an earlier shape.
    if (reshape_cpu) cpu_shape_.clear();
    if (reshape_npu) tpu_shape_.clear();
  } else {
    if (reshape_cpu) cpu_shape_.resize(shape.size());
    if (reshape_npu) tpu_shape_.resize(shape.size());
    for (size_t i = 0; i < shape.size(); ++i) {
      QYLANG_CHECK_GE(shape[i], 0);
      // Dividing the limit by the running count detects overflow before the multiplication. Once a
      // zero extent has made the count 0, the test is skipped, as it would divide by zero.
      if (count != 0) QYLANG_CHECK_LE(shape[i], 0x7fffffffffffffffLL / count);
      count *= shape[i];
      if (reshape_cpu) cpu_shape_[i] = shape[i];
      if (reshape_npu) tpu_shape_[i] = shape[i];
    }
    // The product saturates instead of overflowing, so the check sees it.
    long long bytes;
    if (__builtin_mul_overflow(count, static_cast<long long>(dtype_size_), &bytes)) {
      bytes = 0x7fffffffffffffffLL;
    }
    QYLANG_CHECK_OP_TEXT(bytes, "count * dtype_size_", <, 0x7fffffffffffffffLL,
                         "0x7fffffffffffffffLL");
  }
  // The buffer never shrinks here, so reshaping to an equal or smaller count keeps the data in
  // place.
  if (capacity_ < count) {
    // Growth needs the TPU side to be involved or the pure CPU mode. A CPU-only reshape in another
    // mode must fit the capacity already reserved.
    QYLANG_CHECK(reshape_npu || qylang_mode == COMPUTE_CPU);
    grow_to(count);
  }
  if (reshape_npu) tpu_count_ = count;
  if (reshape_cpu) cpu_count_ = count;
}

void Tensor::reshape_like(const Tensor& other) {
  if ((status_ & SHAPE_FIXED) && !qylang_in_build) {
    QYLANG_FATAL("Shape of the tensor had been set to fixed, cannot reshape again\n\n");
  }
  // In BOTH mode the two shapes may differ, and reshape(other.shape()) would pass on only the
  // active one, so they are copied separately.
  if (qylang_mode != BOTH) {
    reshape(other.shape());
    return;
  }
  cpu_shape_ = other.cpu_shape_;
  tpu_shape_ = other.tpu_shape_;
  cpu_count_ = other.cpu_count_;
  tpu_count_ = other.tpu_count_;
  // One buffer serves both shapes, so it must hold the larger of the two.
  const int64 largest = cpu_count_ > tpu_count_ ? cpu_count_ : tpu_count_;
  if (capacity_ < largest) grow_to(largest);
}

const std::vector<int>& Tensor::shape() const { return compiling() ? tpu_shape_ : cpu_shape_; }

int64 Tensor::count() const { return compiling() ? tpu_count_ : cpu_count_; }

int Tensor::canonical_axis_index(int axis_index) const {
  QYLANG_CHECK_GE(axis_index, -num_axes());
  QYLANG_CHECK_LT(axis_index, num_axes());
  return axis_index < 0 ? axis_index + num_axes() : axis_index;
}

// Product of the extents from start_axis up to but not including end_axis. An empty range gives 1,
// which is how a split on axis 0 gets a single outer pass.
int64 Tensor::count(int start_axis, int end_axis) const {
  QYLANG_CHECK_LE(start_axis, end_axis);
  QYLANG_CHECK_GE(start_axis, 0);
  QYLANG_CHECK_GE(end_axis, 0);
  QYLANG_CHECK_LE(start_axis, num_axes());
  QYLANG_CHECK_LE(end_axis, num_axes());
  int64 n = 1;
  for (int i = start_axis; i < end_axis; ++i) n *= shape(i);
  return n;
}

// Treats the shape as if padded with trailing ones: [3, 5] answers 1 for index 2.
int Tensor::legacy_shape(int index) const {
  QYLANG_CHECK_LE(num_axes(), 8);
  QYLANG_CHECK_LT(index, 8);
  QYLANG_CHECK_GE(index, -8);
  if (index >= num_axes() || index < -num_axes()) return 1;
  return shape(index);
}

// Folds the indices in row-major order, taking missing trailing ones as 0. For shape [2, 3, 4] and
// indices {1, 2} the value runs 1, then 1 * 3 + 2 = 5, then 5 * 4 = 20.
int Tensor::offset(const std::vector<int>& indices) const {
  int off = 0;
  for (int i = 0; i < num_axes(); ++i) {
    off *= shape(i);
    if (static_cast<size_t>(i) < indices.size()) {
      QYLANG_CHECK_GE(indices[i], 0);
      QYLANG_CHECK_LT(indices[i], shape(i));
      off += indices[i];
    }
  }
  return off;
}

int Tensor::offset(int n, int c, int h, int w, int d4, int d5, int d6, int d7) const {
  std::vector<int> indices;
  for (int v : {n, c, h, w, d4, d5, d6, d7}) {
    // The first negative argument ends the index list.
    if (v < 0) break;
    indices.push_back(v);
  }
  return offset(indices);
}

std::string Tensor::shape_string() const {
  std::ostringstream os;
  for (int d : shape()) os << d << " ";
  os << "(" << count() << ")";
  return os.str();
}

// ---- data

int64 Tensor::set_data(const char* data_addr) {
  QYLANG_CHECK(data_addr);
  if ((status_ & DATA_SET) && !qylang_in_build) {
    QYLANG_FATAL("Data of the tensor had been set, cannot set_data again\n\n");
  }
  // Copies by the active shape's count, so the source must hold that many elements of this
  // tensor's type.
  memcpy(data_->data(), data_addr, static_cast<size_t>(dtype_size_ * count()));
  status_ |= DATA_SET;
  return count();
}

int64 Tensor::set_data(long long data_addr_value) {
  QYLANG_CHECK(data_addr_value);
  if ((status_ & DATA_SET) && !qylang_in_build) {
    QYLANG_FATAL("Data of the tensor had been set, cannot set_data again\n\n");
  }
  memcpy(data_->data(), reinterpret_cast<const void*>(data_addr_value),
         static_cast<size_t>(dtype_size_ * count()));
  return count();
}

int64 Tensor::get_data(char* data_addr) const {
  QYLANG_CHECK(data_addr);
  // In this mode the destination is left untouched, though the element count is still returned.
  if (qylang_mode == COMPILE_TPU) {
    QYLOG_TAG("QYLang", 3) << "Running on TPU mode, get_data() is bypassed!";
  } else {
    memcpy(data_addr, data_->data(), static_cast<size_t>(dtype_size_ * count()));
  }
  return count();
}

int64 Tensor::get_data(long long data_addr_value) const {
  QYLANG_CHECK(data_addr_value);
  memcpy(reinterpret_cast<void*>(data_addr_value), data_->data(),
         static_cast<size_t>(dtype_size_ * count()));
  return count();
}

// ---- attributes

void Tensor::set_name(const std::string& name) {
  // Names from auto_name do not set the bit, so a generated name can be replaced once.
  if (status_ & NAME_SET) {
    QYLANG_FATAL("Name of the tensor had been set, cannot set_name again\n\n");
  }
  name_ = name;
  status_ |= NAME_SET;
}

void Tensor::set_tensor_type(TensorType type) {
  if (status_ & TENSOR_TYPE_FIXED) {
    QYLANG_FATAL("Type of the tensor is fixed after ops, cannot set_tensor_type again\n\n");
  }
  tensor_type_ = type;
  status_ |= TENSOR_TYPE_FIXED;
}

void Tensor::set_dtype(DataType type) {
  if (status_ & DTYPE_FIXED) {
    QYLANG_FATAL("Data type of the tensor is fixed after ops, cannot set_dtype again\n\n");
  }
  dtype_ = type;
  dtype_size_ = get_dtype_size(type);
  // The capacity in elements stays while its byte size changes: 6 elements going from 4 to 8 bytes
  // need 48. The old contents are dropped, so the type has to be set before the data.
  data_->reset(static_cast<size_t>(capacity_) * dtype_size_);
  status_ |= DTYPE_FIXED;
}

DataTypeSize Tensor::get_dtype_size(DataType dtype) {
  switch (dtype) {
    case FLOAT16:
    case BF16:
    case INT16:
    case UINT16:
      return FLOAT16_SIZE;
    case INT8:
    case UINT8:
      return INT8_SIZE;
    case DOUBLE:
      return DOUBLE_SIZE;
    // Covers FLOAT32, INT32 and UINT32, along with any type not listed above.
    default:
      return FLOAT32_SIZE;
  }
}

// After this, setters for name, type and tensor type abort, and reshape does so outside a build.
void Tensor::ops_using() { status_ |= ALL_FIXED; }

// ---- debugging

namespace {

template <typename T>
void dump_elements(const void* data, int64 from, int64 num) {
  const T* p = static_cast<const T*>(data) + from;
  // The unary plus promotes 8-bit values to int, so they print as numbers and not as characters.
  for (int64 i = 0; i < num; ++i) std::cout << +p[i] << " ";
}

float widen_half(uint16_t bits, bool bf16) {
  const uint32_t wide = bf16 ? half_number::bf16_widen(bits) : half_number::fp16_ieee_widen(bits);
  float f;
  // Copying the bytes reinterprets the widened bit pattern as a float without breaking aliasing
  // rules.
  memcpy(&f, &wide, sizeof(f));
  return f;
}

void dump_half(const void* data, int64 from, int64 num, bool bf16) {
  const uint16_t* p = static_cast<const uint16_t*>(data) + from;
  for (int64 i = 0; i < num; ++i) {
    std::cout << widen_half(p[i], bf16) << " ";
  }
}

}  // namespace

void Tensor::dump(int64 offset, int64 num, std::string flag) const {
  if (qylang_mode == COMPILE_TPU) {
    std::cout << "QYLang in COMPILE_TPU mode can not be debug though dump." << std::endl;
    return;
  }
  std::cout << flag << "\n";
  std::cout << "Tensor shape: " << shape_string() << "\n";
  std::cout << "From " << offset << " to " << offset + num << "\n";
  const int64 total = count();
  // Clamps the start into the tensor, and the count below to what remains: with 10 elements,
  // offset 8 and num 5 print two values. The range printed above is the requested one, not the
  // clamped one.
  const int64 valid_offset = offset < 0 ? 0 : (offset > total ? total : offset);
  int64 valid_num = total - valid_offset;
  if (num < valid_num) valid_num = num;
  // A zero or negative num, or a start at the end, prints no elements.
  if (valid_num > 0) {
    const void* d = data_->data();
    switch (dtype_) {
      case FLOAT32:
        dump_elements<float>(d, valid_offset, valid_num);
        break;
      case DOUBLE:
        dump_elements<double>(d, valid_offset, valid_num);
        break;
      case FLOAT16:
        dump_half(d, valid_offset, valid_num, false);
        break;
      case BF16:
        dump_half(d, valid_offset, valid_num, true);
        break;
      case INT8:
        dump_elements<int8_t>(d, valid_offset, valid_num);
        break;
      case UINT8:
        dump_elements<uint8_t>(d, valid_offset, valid_num);
        break;
      case INT16:
        dump_elements<int16_t>(d, valid_offset, valid_num);
        break;
      case UINT16:
        dump_elements<uint16_t>(d, valid_offset, valid_num);
        break;
      case INT32:
        dump_elements<int32_t>(d, valid_offset, valid_num);
        break;
      case UINT32:
        dump_elements<uint32_t>(d, valid_offset, valid_num);
        break;
      default:
        break;
    }
  }
  std::cout << std::endl;
}

}  // namespace qylang
