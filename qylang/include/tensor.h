// The graph language's data object: a named tensor with a CPU shape and a
// TPU shape, a lazily allocated host buffer and five status bits that fix its
// properties once an operator has used it; and the typed scalar operand.
#ifndef QYLANG_TENSOR_H_
#define QYLANG_TENSOR_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "qylang_export.h"

namespace qylang {

typedef int8_t int8;
typedef uint8_t uint8;
typedef int16_t int16;
typedef uint16_t uint16;
typedef int32_t int32;
typedef uint32_t uint32;
typedef long long int64;
typedef float float32;

enum DataType : int {
  FLOAT32 = 0,
  FLOAT16 = 1,
  INT8 = 2,
  UINT8 = 3,
  INT16 = 4,
  UINT16 = 5,
  INT32 = 6,
  UINT32 = 7,
  BF16 = 8,
  DOUBLE = 9,
  UNKNOW_TYPE = 10
};

enum TensorType { DATA_TENSOR = 0, COEFF_TENSOR = 1, UNKNOWN_TYPE = 2 };

// DOUBLE elements are 8 bytes, so that every reader of DOUBLE data stays
// inside the buffer.
enum DataTypeSize {
  FLOAT32_SIZE = 4,
  FLOAT16_SIZE = 2,
  BF16_SIZE = 2,
  INT8_SIZE = 1,
  UINT8_SIZE = 1,
  INT16_SIZE = 2,
  UINT16_SIZE = 2,
  INT32_SIZE = 4,
  UINT32_SIZE = 4,
  DOUBLE_SIZE = 8
};

// The serial of the open session (session.h).
QYLANG_API unsigned current_session();

class QYLANG_API Memory {
 public:
  enum SyncedHead { UNINITIALIZED = 0, INITIALIZED = 1 };

  Memory() = default;
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Allocates zero-filled bytes on first use.
  void* data();
  // Borrows the caller's bytes.
  void set_data(const void* data);
  void reset(size_t size);
  size_t size() const { return size_; }
  SyncedHead head() const { return head_; }

 private:
  void release();

  void* data_ = nullptr;
  size_t size_ = 0;
  bool own_cpu_data_ = false;
  SyncedHead head_ = UNINITIALIZED;
};

class QYLANG_API Tensor {
 public:
  Tensor();
  explicit Tensor(DataType dtype, int shape_dim0 = 0, int shape_dim1 = 0, int shape_dim2 = 0,
                  int shape_dim3 = 0, int shape_dim4 = 0, int shape_dim5 = 0, int shape_dim6 = 0,
                  int shape_dim7 = 0);
  Tensor(DataType dtype, const std::vector<int>& shape);
  Tensor(const std::string& name, DataType dtype, int shape_dim0 = 0, int shape_dim1 = 0,
         int shape_dim2 = 0, int shape_dim3 = 0, int shape_dim4 = 0, int shape_dim5 = 0,
         int shape_dim6 = 0, int shape_dim7 = 0);
  Tensor(const std::string& name, DataType dtype, const std::vector<int>& shape);
  // A braced list is a shape as it stands: without these overloads {0} would
  // pick the integer form, which stops at the first zero.
  Tensor(DataType dtype, std::initializer_list<int> shape)
      : Tensor(dtype, std::vector<int>(shape)) {}
  Tensor(const std::string& name, DataType dtype, std::initializer_list<int> shape)
      : Tensor(name, dtype, std::vector<int>(shape)) {}
  Tensor(const std::string& name, DataType dtype, TensorType dtensor,
         const std::vector<int>& shape);
  ~Tensor();

  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(Tensor&& other) noexcept;

  void reshape(const std::vector<int>& shape);
  // A braced list is a shape as it stands: without this overload {n} would
  // pick the integer form, which stops at the first zero.
  void reshape(std::initializer_list<int> shape) { reshape(std::vector<int>(shape)); }
  void reshape(int shape_dim0 = 0, int shape_dim1 = 0, int shape_dim2 = 0, int shape_dim3 = 0,
               int shape_dim4 = 0, int shape_dim5 = 0, int shape_dim6 = 0, int shape_dim7 = 0);
  void reshape_like(const Tensor& other);

  const std::vector<int>& shape() const;
  int num_axes() const { return static_cast<int>(shape().size()); }
  int shape(int i) const { return shape()[canonical_axis_index(i)]; }
  int canonical_axis_index(int axis_index) const;
  int64 count() const;
  int64 count(int start_axis, int end_axis) const;
  int64 count(int start_axis) const { return count(start_axis, num_axes()); }
  int legacy_shape(int index) const;
  int num() const { return legacy_shape(0); }
  int channel() const { return legacy_shape(1); }
  int height() const { return legacy_shape(2); }
  int width() const { return legacy_shape(3); }
  int offset(const std::vector<int>& indices) const;
  int offset(int n = -1, int c = -1, int h = -1, int w = -1, int d4 = -1, int d5 = -1, int d6 = -1,
             int d7 = -1) const;
  std::string shape_string() const;

  int64 set_data(const char* data_addr);
  int64 set_data(long long data_addr_value);
  int64 get_data(char* data_addr) const;
  int64 get_data(long long data_addr_value) const;
  Memory* get_memdata() const { return data_; }

  const std::string& name() const { return name_; }
  TensorType get_tensor_type() const { return tensor_type_; }
  DataType get_dtype() const { return dtype_; }
  DataTypeSize get_dtype_size() const { return dtype_size_; }
  void set_name(const std::string& name);
  void set_tensor_type(TensorType type);
  void set_dtype(DataType type);
  static DataTypeSize get_dtype_size(DataType dtype);
  // Fixes all five properties; every operator does this to its tensors.
  void ops_using();
  void* get_void_ptr() { return this; }
  uint32_t status() const { return status_; }

  void dump(int64 offset, int64 num, std::string flag) const;

  // Process-wide counter of automatic names.
  static uint32_t id;
  // The session the tensor was made in.
  unsigned session() const { return session_; }

 private:
  void auto_name();
  void grow_to(int64 count);

  Memory* data_ = nullptr;
  std::vector<int> cpu_shape_;
  std::vector<int> tpu_shape_;
  int64 cpu_count_ = 0;
  int64 tpu_count_ = 0;
  int64 capacity_ = 0;
  std::string name_;
  // The session the tensor was made in (current_session()).
  unsigned session_ = current_session();
  TensorType tensor_type_ = DATA_TENSOR;
  DataType dtype_ = FLOAT32;
  DataTypeSize dtype_size_ = FLOAT32_SIZE;
  uint32_t status_ = 0;
};

union DataTypeUnion {
  float float32_val;
  float float16_val;
  float bf16_val;
  int8 int8_val;
  uint8 uint8_val;
  int16 int16_val;
  uint16 uint16_val;
  int32 int32_val;
  uint32 uint32_val;
  double double_val;
};
static_assert(sizeof(DataTypeUnion) == 8, "DataTypeUnion is 8 bytes");

class Scalar {
 public:
  Scalar() : dtype_(FLOAT32) {
    value_.double_val = 0;
    value_.float32_val = 0.0f;
  }
  template <typename T>
  Scalar(T val, DataType dtype) : dtype_(dtype) {
    value_.double_val = 0;
    switch (dtype) {
      case FLOAT32:
      case FLOAT16:
      case BF16:
        value_.float32_val = static_cast<float>(val);
        break;
      case DOUBLE:
        value_.double_val = static_cast<double>(val);
        break;
      case INT32:
        value_.int32_val = static_cast<int32>(val);
        break;
      case UINT32:
        value_.uint32_val = static_cast<uint32>(static_cast<long long>(val));
        break;
      case INT16:
        value_.int16_val = static_cast<int16>(static_cast<int32>(val));
        break;
      case UINT16:
        value_.uint16_val = static_cast<uint16>(static_cast<int32>(val));
        break;
      case INT8:
        value_.int8_val = static_cast<int8>(static_cast<int32>(val));
        break;
      case UINT8:
        value_.uint8_val = static_cast<uint8>(static_cast<int32>(val));
        break;
      default:
        break;
    }
  }
  Scalar(const Scalar& other) = default;
  Scalar& operator=(const Scalar& other) {
    if (this != &other) {
      value_ = other.value_;
      dtype_ = other.dtype_;
    }
    return *this;
  }
  DataTypeUnion get_value() const { return value_; }
  DataType get_dtype() const { return dtype_; }

 private:
  DataTypeUnion value_;
  DataType dtype_;
};

}  // namespace qylang

#endif  // QYLANG_TENSOR_H_
