// Core types of the compiler library: tensor kinds, store modes, group
// layouts and the element-type helpers.
#ifndef QYCOMPILER_CORE_H_
#define QYCOMPILER_CORE_H_

#include "qycompiler_export.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "qycompiler_defs.h"
#include "tpu_numeric.h"

typedef enum {
  QYNET_TENSOR_UNKNOWN = -1,
  QYNET_NEURON = 0,
  QYNET_COEFF = 1,
  QYNET_COEFF_NEURON = 2,
  QYNET_COEFF_FC = 3,
  QYNET_COEFF_WINOGRAD = 4,
  QYNET_NEURON_FC = 5,
  QYNET_NEURON_CONST = 6,
  QYNET_NEURON_SHAPE = 7,
  QYNET_NEURON_CPU = 8,
  QYNET_NEURON_ARRAY = 9,
  QYNET_NEURON_FLOW = 10,
  QYNET_NEURON_3IC = 11,
  QYNET_CPU_CONST = 12,
  QYNET_COEFF_ALIGN = 13
} TENSOR_TYPE_T;

typedef enum {
  STORE_MODE_1N = 0,
  STORE_MODE_2N = 1,  // two batch items interleaved, 16-bit data
  STORE_MODE_4N = 2   // four batch items interleaved, 8-bit data
} STORE_MODE_T;

typedef enum {
  GROUP_NORMAL = 0,
  GROUP_3D = 1
} group_type_t;

namespace qycompiler {

// Kind of one tensor move of a time step. Fixed to int: rows may carry a
// code that is none of these, which the table reports.
typedef enum : int {
  TIMESTEP_LOAD = 0,     // global to local memory
  TIMESTEP_STORE = 1,    // local to global memory
  TIMESTEP_MOVE = 2,     // global to global memory
  TIMESTEP_LD_G2L2 = 3,  // global to L2 memory
} ld_st_type;

// One block of device (global) memory.
struct qycompiler_mem_info {
  uint64_t address = 0;  // device address; 0 = none yet
  uint64_t size = 0;     // bytes
  uint64_t offset = 0;   // address minus the start of global memory
};
static_assert(sizeof(qycompiler_mem_info) == 24, "three 64-bit fields");

int get_type_len(DATA_TYPE_T dtype);
// The codes of the 8-, 16- and 32-bit integer types; false for any other.
bool get_int_type_range(DATA_TYPE_T dtype, int64_t* lo, int64_t* hi);
// The value of element `i` of an integer array of type `t` (any alignment);
// 0 for a type that is not such an integer.
int64_t int_code_at(const void* p, DATA_TYPE_T t, int64_t i);
std::string get_data_type_string(DATA_TYPE_T dtype);
std::string get_tensor_type_short_string(TENSOR_TYPE_T type);
std::string get_tensor_store_mode_short_string(int mode);
std::string get_tensor_shape_string(const std::vector<int>& shape, std::string prefix,
                                    std::string suffix);

bool is_NEURON(TENSOR_TYPE_T type);
bool is_COEFF(TENSOR_TYPE_T type);
bool is_NEURON_NON_CONST(TENSOR_TYPE_T type);
bool is_forbid_split(TENSOR_TYPE_T type);

// (a + b - 1) / b in integer division.
inline int ceiling_func(int a, int b) { return (a + b - 1) / b; }

// The unsigned element types are exactly 3, 5 and 7.
inline bool is_unsigned_data_type(DATA_TYPE_T dtype) {
  return dtype == DTYPE_UINT8 || dtype == DTYPE_UINT16 || dtype == DTYPE_UINT32;
}

// The floating-point element types: FP32, FP16 and BF16.
inline bool is_float_type(DATA_TYPE_T t) {
  return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16;
}

// The integer element types of 8, 16 and 32 bits, signed and unsigned: the
// ones get_int_type_range gives a range of.
inline bool is_int_data_type(DATA_TYPE_T t) {
  return t == DTYPE_INT8 || t == DTYPE_UINT8 || t == DTYPE_INT16 || t == DTYPE_UINT16 ||
         t == DTYPE_INT32 || t == DTYPE_UINT32;
}

// Owning holder of one host buffer: constant values, shape-tensor values and
// coefficients before arrangement. The bytes are raw elements of `dtype`,
// little-endian and densely packed. A detached holder's buffer belongs to
// someone else and is never released by the holder.
class QYCOMPILER_API HostMem {
 public:
  HostMem() = default;
  ~HostMem();
  HostMem(const HostMem& other);
  HostMem& operator=(const HostMem& other);
  HostMem(HostMem&& other) noexcept;
  HostMem& operator=(HostMem&& other) noexcept;

  // count x element size bytes; an unchanged byte size keeps the buffer, its
  // contents and the recorded type. New contents are undefined.
  void alloc(int64_t count, DATA_TYPE_T dtype);
  // alloc, then the bytes of src, or zero bytes when src is null; records
  // dtype. src may point into this holder's own buffer.
  void raw_assign(const void* src, int64_t count, DATA_TYPE_T dtype);

  template <typename Iter>
  void assign(Iter first, Iter last) {
    using T = typename std::decay<decltype(*first)>::type;
    std::vector<T> values(first, last);
    raw_assign(values.data(), static_cast<int64_t>(values.size()), dtype_of<T>());
  }
  template <typename T>
  void assign_vector(const std::vector<T>& values) {
    static_assert(std::is_same<T, float>::value || std::is_same<T, int32_t>::value,
                  "assign_vector takes float or int32 values");
    raw_assign(values.data(), static_cast<int64_t>(values.size()), dtype_of<T>());
  }

  // Holds `bytes` bytes at `data` that someone else owns: `release(context)`
  // is called once when the holder lets them go (never for a detached
  // holder). The holder's own operations never write into them: alloc and
  // raw_assign give it a buffer of its own first.
  void adopt(void* data, uint64_t bytes, DATA_TYPE_T dtype, void (*release)(void*),
             void* context);

  // Holds the bytes of `other` as they are, without a copy: both holders then
  // read one buffer, which goes when the last of them lets it go. Either
  // holder's alloc or raw_assign gives it a buffer of its own first, but a
  // write through data() shows in both.
  void share(HostMem& other);

  void free();
  // The bytes now belong to someone else: no holder of them releases them.
  void detach();

  uint64_t mem_size() const { return mem_size_; }
  // Elements of the recorded type; 0 for a type without an element size.
  uint64_t size() const;
  DATA_TYPE_T data_type() const { return dtype_; }

  void* raw_data() const { return mem_size_ ? data_ : nullptr; }
  void* data() const { return raw_data(); }
  int32_t* int_data() const { return static_cast<int32_t*>(raw_data()); }
  float* float_data() const { return static_cast<float*>(raw_data()); }

  template <typename T>
  T& at(uint64_t i) const {
    static_assert(std::is_same<T, float>::value || std::is_same<T, int32_t>::value,
                  "at reads float or int32 elements");
    return reinterpret_cast<T*>(data_)[i];
  }
  // Int32 element i; the holder must record DTYPE_INT32.
  int32_t& operator[](uint64_t i) const;

  // Equal byte sizes and equal bytes; the recorded types are not compared.
  bool operator==(const HostMem& other) const;
  bool operator!=(const HostMem& other) const { return !(*this == other); }

  // The first mem_size / sizeof(T) elements, reinterpreted without conversion.
  template <typename T>
  std::vector<T> to_vector() const {
    static_assert(std::is_trivially_copyable<T>::value, "to_vector copies raw elements");
    std::vector<T> out(mem_size_ / sizeof(T));
    if (!out.empty()) memcpy(out.data(), data_, out.size() * sizeof(T));
    return out;
  }

 private:
  template <typename T>
  static constexpr DATA_TYPE_T dtype_of() {
    static_assert(std::is_same<T, float>::value || std::is_same<T, int32_t>::value ||
                      std::is_same<T, char>::value,
                  "host data is assigned from float, int32 or char values");
    return std::is_same<T, float>::value  ? DTYPE_FP32
           : std::is_same<T, char>::value ? DTYPE_INT8
                                          : DTYPE_INT32;
  }
  void release();
  void install(uint8_t* buffer, uint64_t bytes, DATA_TYPE_T dtype);

  uint64_t mem_size_ = 0;
  uint8_t* data_ = nullptr;
  DATA_TYPE_T dtype_ = DTYPE_INT32;
  bool detached_ = false;
  // The buffer was adopted or is shared: its owner, noted by the buffer's
  // address with the count of its holders (the holder's size is fixed), is
  // told when the last holder lets it go.
  bool adopted_ = false;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_CORE_H_
