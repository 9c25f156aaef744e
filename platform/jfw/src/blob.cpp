/*
 * Implements typed, shaped tensors over zeroed host memory that is allocated on first use, and
 * moves them to and from protobuf records. Reshape sets shape and element count and provides the
 * buffer, which the load and store paths then read or write by the run-time dtype_, not by the
 * template argument. Loading validates the whole record before it touches the blob, so Reshape,
 * the metadata and the values come last. The free functions at the end clamp, copy and fill plain
 * arrays.
 */
#include "jfw/blob.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <new>
#include <sstream>

#include "jfw/jfw_blob.pb.h"

namespace jfw {

int dtype_width(blob_data_type dtype) {
  switch (dtype) {
    case DTYPE_INT8:
    case DTYPE_UINT8:
      return 1;
    case DTYPE_FP16:
    case DTYPE_INT16:
    case DTYPE_UINT16:
      return 2;
    default:
      return 4;
  }
}

SyncedMemory::~SyncedMemory() { std::free(ptr_); }

void* SyncedMemory::host() {
  // Allocation waits for the first access, and calloc makes a buffer nobody has written read as
  // zeros. A size of 0 yields a null pointer, so callers must not copy through it unguarded.
  if (ptr_ == nullptr && size_ > 0) {
    // As operator new does: the program's allocation-failure handler (which
    // names the limit to change and ends the run) before giving up here.
    while ((ptr_ = std::calloc(size_, 1)) == nullptr) {
      // The handler may free memory and return, which is why calloc is tried again. Without a
      // handler the loop ends and the check below reports the size.
      const std::new_handler out_of_memory = std::get_new_handler();
      if (out_of_memory == nullptr) break;
      out_of_memory();
    }
    JFW_CHECK(ptr_ != nullptr) << "cannot allocate " << size_ << " bytes of blob data";
  }
  return ptr_;
}

// Keeps the current buffer when it is large enough, so shrinking and growing back within it does
// not allocate. A larger shape gets a new zeroed buffer and the old values are not carried over.
template <typename Dtype>
void Blob<Dtype>::Reshape(const std::vector<int>& shape) {
  int64_t count = 1;
  for (int extent : shape) {
    JFW_CHECK(extent >= 0) << "blob '" << name_ << "': negative extent " << extent;
    // The running count is at most 2^31-1 before each multiplication, so the 64-bit product cannot
    // overflow. The limit holds at each step: {65536, 65536, 0} is refused at the second extent
    // although its total would be 0.
    count *= extent;
    JFW_CHECK(count <= INT_MAX) << "blob '" << name_ << "': more than 2^31-1 elements";
  }
  shape_ = shape;
  count_ = count;
  // Four bytes per element whatever the dtype, so switching between the 1-, 2- and 4-byte types
  // needs no new buffer.
  const size_t bytes = size_t(count) * 4;
  if (!data_ || data_->size() < bytes) data_ = std::make_shared<SyncedMemory>(bytes);
}

// Negative axes count from the end: on a 4-D blob -1 becomes 3 and -4 becomes 0, while -5 and 4
// fail the checks.
template <typename Dtype>
int Blob<Dtype>::CanonicalAxisIndex(int axis_index) const {
  JFW_CHECK(axis_index >= -num_axes())
      << "axis " << axis_index << " out of range for " << num_axes() << "-D Blob with shape " << shape_string();
  if (axis_index >= num_axes()) {
    std::cout << "#ERROR" << std::endl;
    JFW_CHECK(axis_index < num_axes())
        << "axis " << axis_index << " out of range for " << num_axes() << "-D Blob with shape " << shape_string();
  }
  return axis_index < 0 ? axis_index + num_axes() : axis_index;
}

// Shape {1, 3, 224, 224} gives " [1 3 224 224] (150528)", with a space at both ends. "(?)" appears
// when the extents no longer multiply to count_.
template <typename Dtype>
std::string Blob<Dtype>::shape_string() const {
  std::ostringstream text;
  text << " [";
  for (size_t i = 0; i < shape_.size(); ++i) text << (i ? " " : "") << shape_[i];
  text << "] ";
  int64_t product = 1;
  for (int extent : shape_) product *= extent;
  if (product == count_) {
    text << "(" << count_ << ")";
  } else {
    text << "(?)";
  }
  return text.str();
}

namespace {

// The cast drops high bits, so values must have passed fits() for T first, and the buffer must
// hold values.size() elements of T.
template <typename T>
void pack(void* buffer, const google::protobuf::RepeatedField<int32_t>& values) {
  T* out = static_cast<T*>(buffer);
  for (int i = 0; i < values.size(); ++i) out[i] = static_cast<T>(values.Get(i));
}

template <typename T>
void unpack(const void* buffer, int64_t count, google::protobuf::RepeatedField<int32_t>* values) {
  const T* in = static_cast<const T*>(buffer);
  values->Reserve(static_cast<int>(count));
  for (int64_t i = 0; i < count; ++i) values->Add(static_cast<int32_t>(in[i]));
}

bool fits(blob_data_type dtype, int32_t v) {
  switch (dtype) {
    case DTYPE_INT8: return v >= -128 && v <= 127;
    case DTYPE_UINT8: return v >= 0 && v <= 255;
    case DTYPE_INT16: return v >= -32768 && v <= 32767;
    case DTYPE_UINT16:
    // FP16 values travel as their raw 16-bit patterns, hence the unsigned range. 32-bit types take
    // any int32, an unsigned one keeping its bits: 4294967295 is stored as -1.
    case DTYPE_FP16: return v >= 0 && v <= 65535;
    default: return true;
  }
}

// Field number of BlobProto.dtype: a value the enumeration does not declare
// lands among the unknown fields when a binary file is parsed.
constexpr int kDtypeField = BlobProto::kDtypeFieldNumber;

}  // namespace

template <typename Dtype>
bool Blob<Dtype>::FromProtoChecked(const BlobProto& proto, std::string* why) {
  const auto& unknown = proto.GetReflection()->GetUnknownFields(proto);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (unknown.field(i).number() == kDtypeField) {
      *why = "blob dtype " + std::to_string(unknown.field(i).type() == google::protobuf::UnknownField::TYPE_VARINT
                                                 ? int64_t(unknown.field(i).varint())
                                                 : int64_t(-1)) +
             " is outside 0..7";
      return false;
    }
  }
  std::vector<int> shape;
  // Starts at 1, so a record without dims describes a single element and must store exactly one
  // value.
  int64_t count = 1;
  for (int i = 0; i < proto.shape().dim_size(); ++i) {
    const int64_t d = proto.shape().dim(i);
    if (d < 0 || d > INT_MAX) {
      *why = "blob extent " + std::to_string(d) + " is outside 0..2^31-1";
      return false;
    }
    count *= d;
    if (count > INT_MAX) {
      *why = "blob of more than 2^31-1 elements";
      return false;
    }
    shape.push_back(static_cast<int>(d));
  }
  const blob_data_type dtype = static_cast<blob_data_type>(proto.dtype());
  // Values must sit in the one list that belongs to the dtype, in the exact number the shape asks
  // for, with the other list empty. The copies further down rely on this and do not check lengths
  // again.
  if (dtype == DTYPE_FP32) {
    if (proto.int32_data_size() != 0 || proto.data_size() != count) {
      *why = "FP32 blob of shape holding " + std::to_string(count) + " elements stores " +
             std::to_string(proto.data_size()) + " float and " + std::to_string(proto.int32_data_size()) +
             " integer values";
      return false;
    }
  } else {
    if (proto.data_size() != 0 || proto.int32_data_size() != count) {
      *why = "integer blob of shape holding " + std::to_string(count) + " elements stores " +
             std::to_string(proto.int32_data_size()) + " integer and " + std::to_string(proto.data_size()) +
             " float values";
      return false;
    }
    for (int i = 0; i < proto.int32_data_size(); ++i) {
      if (!fits(dtype, proto.int32_data(i))) {
        *why = "blob value " + std::to_string(proto.int32_data(i)) + " does not fit its dtype " +
               std::to_string(int(dtype));
        return false;
      }
    }
  }
  // First change to the blob: every return of false lies above, so a refused record leaves shape,
  // metadata and values as they were.
  Reshape(shape);
  dtype_ = dtype;
  // 255 marks "no shift stored"; ToProto leaves the field out for that value, so absence survives
  // a round trip.
  rshift_num_ = proto.has_right_shift_num() ? proto.right_shift_num() : 255;
  zero_point_ = proto.zero_point();
  void* buffer = data_->mutable_cpu_data();
  switch (dtype) {
    case DTYPE_FP32:
      // An empty blob may have a null buffer, so memcpy is skipped.
      if (count > 0) std::memcpy(buffer, proto.data().data(), size_t(count) * sizeof(float));
      break;
    case DTYPE_INT8: pack<int8_t>(buffer, proto.int32_data()); break;
    case DTYPE_UINT8: pack<uint8_t>(buffer, proto.int32_data()); break;
    case DTYPE_INT16: pack<int16_t>(buffer, proto.int32_data()); break;
    case DTYPE_UINT16:
    case DTYPE_FP16: pack<uint16_t>(buffer, proto.int32_data()); break;
    default: pack<int32_t>(buffer, proto.int32_data()); break;
  }
  return true;
}

template <typename Dtype>
void Blob<Dtype>::FromProto(const BlobProto& proto, bool reshape) {
  std::string why;
  JFW_CHECK(FromProtoChecked(proto, &why)) << why;
}

template <typename Dtype>
void Blob<Dtype>::ToProto(BlobProto* proto, bool write_diff) const {
  proto->Clear();
  for (int extent : shape_) proto->mutable_shape()->add_dim(extent);
  if (dtype_ != DTYPE_FP32) proto->set_dtype(static_cast<BlobProto_Dtype>(dtype_));
  if (rshift_num_ != 255) proto->set_right_shift_num(rshift_num_);
  if (zero_point_ != 0) proto->set_zero_point(zero_point_);
  // An empty blob keeps its shape and metadata in the record but has no values to read.
  if (count_ == 0) return;
  const void* buffer = data_->cpu_data();
  switch (dtype_) {
    case DTYPE_FP32: {
      const float* in = static_cast<const float*>(buffer);
      proto->mutable_data()->Reserve(static_cast<int>(count_));
      for (int64_t i = 0; i < count_; ++i) proto->add_data(in[i]);
      break;
    }
    case DTYPE_INT8: unpack<int8_t>(buffer, count_, proto->mutable_int32_data()); break;
    case DTYPE_UINT8: unpack<uint8_t>(buffer, count_, proto->mutable_int32_data()); break;
    case DTYPE_INT16: unpack<int16_t>(buffer, count_, proto->mutable_int32_data()); break;
    case DTYPE_UINT16:
    case DTYPE_FP16: unpack<uint16_t>(buffer, count_, proto->mutable_int32_data()); break;
    default: unpack<int32_t>(buffer, count_, proto->mutable_int32_data()); break;
  }
}

void saturateToInt8(const int* src, signed char* dst, int64_t count, int zero_point) {
  for (int64_t i = 0; i < count; ++i) {
    // Adding in 64 bits keeps a sum near the int limits from wrapping before the clamp. With
    // zero_point 10, 120 becomes 130 and is stored as 127.
    const int64_t v = int64_t(src[i]) + zero_point;
    dst[i] = static_cast<signed char>(std::min<int64_t>(127, std::max<int64_t>(-128, v)));
  }
}

void saturateToUnInt8(const int* src, unsigned char* dst, int64_t count, int zero_point) {
  for (int64_t i = 0; i < count; ++i) {
    const int64_t v = int64_t(src[i]) + zero_point;
    dst[i] = static_cast<unsigned char>(std::min<int64_t>(255, std::max<int64_t>(0, v)));
  }
}

template <typename Dtype>
void jfw_copy(int64_t n, const Dtype* src, Dtype* dst) {
  // memmove allows the two ranges to overlap; a count of zero or less copies nothing.
  if (n > 0 && src != dst) std::memmove(dst, src, size_t(n) * sizeof(Dtype));
}

template <typename Dtype>
void jfw_set(int64_t n, Dtype value, Dtype* dst) {
  std::fill(dst, dst + n, value);
}

// The template bodies live in this source file, so other sources can link only against the element
// types instantiated here.
template class Blob<float>;
template class Blob<int>;
template void jfw_copy<float>(int64_t, const float*, float*);
template void jfw_copy<int>(int64_t, const int*, int*);
template void jfw_set<float>(int64_t, float, float*);
template void jfw_set<int>(int64_t, int, int*);

}  // namespace jfw
