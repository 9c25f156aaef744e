// The framework's tensor: one host buffer with shape, name, element type,
// role and quantisation attributes.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/fp16.hpp"
#include "jfw/jfw_export.h"

namespace jfw {

class BlobProto;

enum blob_type {
  BLOB_NEURON = 0,
  BLOB_COEFF = 1,
  BLOB_COEFF_NEURON = 2,
  BLOB_COEFF_FC = 3,
  BLOB_COEFF_WINOGRAD = 4,
  BLOB_NEURON_FC = 5,
  BLOB_NEURON_CONST = 6,
  BLOB_NEURON_SHAPE = 7,
  BLOB_NEURON_CPU = 8,
  BLOB_NEURON_ARRAY = 9,
  BLOB_NEURON_FLOW = 10,
  BLOB_UNKNOWN = 11,
};

// Typed int: a code read from a model file outside the list is a value the
// readers can refuse, not outside the enumeration's range.
enum blob_data_type : int {
  DTYPE_FP32 = 0,
  DTYPE_FP16 = 1,
  DTYPE_INT8 = 2,
  DTYPE_UINT8 = 3,
  DTYPE_INT16 = 4,
  DTYPE_UINT16 = 5,
  DTYPE_INT32 = 6,
  DTYPE_UINT32 = 7,
};

// Bytes per element of a type as packed in a blob's buffer.
JFW_API int dtype_width(blob_data_type dtype);

// Host buffer, allocated zero-filled on first access (so a network can be
// built without allocating its activations).
class JFW_API SyncedMemory {
 public:
  explicit SyncedMemory(size_t size) : size_(size) {}
  ~SyncedMemory();
  SyncedMemory(const SyncedMemory&) = delete;
  SyncedMemory& operator=(const SyncedMemory&) = delete;

  const void* cpu_data() { return host(); }
  void* mutable_cpu_data() { return host(); }
  size_t size() const { return size_; }

 private:
  void* host();
  void* ptr_ = nullptr;
  size_t size_;
};

template <typename Dtype>
class JFW_API Blob {
 public:
  Blob() = default;
  explicit Blob(const std::vector<int>& shape) { Reshape(shape); }
  ~Blob() { delete[] owned_; }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;

  // Count and storage follow the shape; the buffer holds count x 4 bytes,
  // enough for every element type.
  void Reshape(const std::vector<int>& shape);
  void Reshape(int num, int channels, int height, int width) {
    Reshape(std::vector<int>{num, channels, height, width});
  }
  void ReshapeLike(const Blob& other) { Reshape(other.shape()); }

  // Fills the blob from a stored blob; stops with the reason when the
  // stored blob is inconsistent (see FromProtoChecked).
  void FromProto(const BlobProto& proto, bool reshape = true);
  // Same, but hands the reason back instead of stopping.
  bool FromProtoChecked(const BlobProto& proto, std::string* why);
  void ToProto(BlobProto* proto, bool write_diff = false) const;

  const std::string get_blob_name() const { return name_; }
  void set_blob_name(std::string name) { name_ = std::move(name); }
  blob_data_type get_blob_dtype() const { return dtype_; }
  void set_blob_dtype(blob_data_type dtype) { dtype_ = dtype; }
  blob_type get_blob_type() const { return type_; }
  void set_blob_type(blob_type type) { type_ = type; }
  // 1 for the signed integer types, 0 for the unsigned ones.
  int fixed_sign_type() const {
    return (dtype_ == DTYPE_UINT8 || dtype_ == DTYPE_UINT16 || dtype_ == DTYPE_UINT32) ? 0 : 1;
  }
  int rshiftNum() const { return rshift_num_; }
  void set_rshiftNum(int shift) { rshift_num_ = shift; }
  int rWinogradshiftNum() const { return r_winograd_shift_num_; }
  int check_winograd_existence() const { return winograd_existence_; }
  int zeroPoint() const { return zero_point_; }
  void set_zeroPoint(int zero_point) { zero_point_ = zero_point; }

  const std::vector<int>& shape() const { return shape_; }
  int shape(int axis) const { return shape_[CanonicalAxisIndex(axis)]; }
  int num_axes() const { return static_cast<int>(shape_.size()); }
  int get_shape_dims() const { return num_axes(); }
  int64_t count() const { return count_; }
  int count(int start_axis) const { return count(start_axis, num_axes()); }
  int count(int start_axis, int end_axis) const {
    JFW_CHECK(start_axis <= end_axis);
    JFW_CHECK(start_axis >= 0);
    JFW_CHECK(end_axis >= 0);
    JFW_CHECK(start_axis <= num_axes());
    JFW_CHECK(end_axis <= num_axes());
    int result = 1;
    for (int i = start_axis; i < end_axis; ++i) result *= shape(i);
    return result;
  }
  int CanonicalAxisIndex(int axis_index) const;
  std::string shape_string() const;
  int LegacyShape(int index) const {
    JFW_CHECK(num_axes() <= 5);
    JFW_CHECK(index < 5);
    JFW_CHECK(index >= -5);
    if (index >= num_axes() || index < -num_axes()) return 1;
    return shape(index);
  }
  int num() const { return LegacyShape(0); }
  int channels() const { return LegacyShape(1); }
  int height() const { return LegacyShape(num_axes() > 4 ? 3 : 2); }
  int width() const { return LegacyShape(num_axes() > 4 ? 4 : 3); }
  int offset(int n, int c = 0, int h = 0, int w = 0) const {
    JFW_CHECK(n >= 0);
    JFW_CHECK(n <= num());
    JFW_CHECK(channels() >= 0);
    JFW_CHECK(c <= channels());
    JFW_CHECK(height() >= 0);
    JFW_CHECK(h <= height());
    JFW_CHECK(width() >= 0);
    JFW_CHECK(w <= width());
    return ((n * channels() + c) * height() + h) * width() + w;
  }

  template <typename T>
  const T* cpu_data() const {
    JFW_CHECK(data_);
    JFW_CHECK(data_->size() >= count_ * sizeof(T));
    return static_cast<const T*>(data_->cpu_data());
  }
  template <typename T>
  T* mutable_cpu_data() {
    JFW_CHECK(data_);
    JFW_CHECK(data_->size() >= count_ * sizeof(T));
    return static_cast<T*>(data_->mutable_cpu_data());
  }
  const Dtype* cpu_data() const { return cpu_data<Dtype>(); }
  Dtype* mutable_cpu_data() { return mutable_cpu_data<Dtype>(); }

  // Typed views of the one buffer; each points at its start.
  const signed char* cpu_int8_data() const { return cpu_data<signed char>(); }
  const unsigned char* cpu_unint8_data() const { return cpu_data<unsigned char>(); }
  const short* cpu_int16_data() const { return cpu_data<short>(); }
  const int* cpu_int32_data() const { return cpu_data<int>(); }
  const jfwtpu::fp16* cpu_fp16_data() const { return cpu_data<jfwtpu::fp16>(); }
  // No Winograd-transformed copy is kept: the view is the blob's own data.
  const signed char* cpu_int8_winograd_data() const { return cpu_data<signed char>(); }
  signed char* mutable_cpu_int8_data() { return mutable_cpu_data<signed char>(); }
  unsigned char* mutable_cpu_unint8_data() { return mutable_cpu_data<unsigned char>(); }
  short* mutable_cpu_int16_data() { return mutable_cpu_data<short>(); }
  int* mutable_cpu_int32_data() { return mutable_cpu_data<int>(); }
  jfwtpu::fp16* mutable_cpu_fp16_data() { return mutable_cpu_data<jfwtpu::fp16>(); }

  const std::shared_ptr<SyncedMemory>& data() const { return data_; }

 private:
  std::shared_ptr<SyncedMemory> data_;
  std::vector<int> shape_;
  int64_t count_ = 0;
  std::string name_;
  blob_type type_ = BLOB_NEURON;
  blob_data_type dtype_ = DTYPE_FP32;
  int rshift_num_ = 255;
  int winograd_existence_ = 0;
  int r_winograd_shift_num_ = 0;
  int zero_point_ = 0;
  unsigned char* owned_ = nullptr;
};

// clamp(src + zero_point) to the 8-bit range, element by element.
JFW_API void saturateToInt8(const int* src, signed char* dst, int64_t count, int zero_point);
JFW_API void saturateToUnInt8(const int* src, unsigned char* dst, int64_t count, int zero_point);

template <typename Dtype>
JFW_API void jfw_copy(int64_t n, const Dtype* src, Dtype* dst);
template <typename Dtype>
JFW_API void jfw_set(int64_t n, Dtype value, Dtype* dst);

extern template class Blob<float>;
extern template class Blob<int>;

}  // namespace jfw
