// The value and layout conversions of qy::QYOp: tensorflow::Tensor, qy::Data
// and the arrays and type codes of the core library's builders.
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>

#include "framework/op.h"
#include "framework/reference.h"
#include "interface/qycompiler_if.h"
#include "interface/qycompiler_if_check.h"
#include "interface/qycompiler_if_lite.h"
#include "interface/qycompiler_if_shape.h"

namespace qy {

using tensorflow::DT_FLOAT;

namespace {

// The default allocator of a tensor, large blocks on whole pages.
tensorflow::Allocator* largeValues() { return pageAligned(tensorflow::cpu_allocator()); }

template <typename T>
Data copyValueToBuffer(const tensorflow::Tensor* t) {
  Data d;
  d.shape = QYOp::convertShapeType(t->shape());
  const int64_t n = t->NumElements();
  d.size = static_cast<uint64_t>(n) * sizeof(T);
  d.data = new char[d.size > 0 ? d.size : 1];
  if (n > 0) std::memcpy(d.data, t->flat<T>().data(), d.size);
  return d;
}

template <typename S, typename D>
Data convertValueToBuffer(const tensorflow::Tensor* t) {
  Data d;
  d.shape = QYOp::convertShapeType(t->shape());
  const int64_t n = t->NumElements();
  d.size = static_cast<uint64_t>(n) * sizeof(D);
  d.data = new char[d.size > 0 ? d.size : 1];
  auto src = t->flat<S>();
  D* dst = reinterpret_cast<D*>(d.data);
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<D>(src(i));
  return d;
}

}  // namespace

int QYOp::convertDataType(tensorflow::DataType t) {
  switch (t) {
    case tensorflow::DT_FLOAT:
    case tensorflow::DT_DOUBLE:
    case tensorflow::DT_BOOL:
      return 0;
    case tensorflow::DT_INT32:
    case tensorflow::DT_INT64:
    // Signed and 16-bit integers travel as int32 values; arithmetic on
    // them wraps back to their width where they are made.
    case tensorflow::DT_INT8:
    case tensorflow::DT_INT16:
    case tensorflow::DT_UINT16:
      return 6;
    case tensorflow::DT_UINT8:
      return 3;
    default:
      QYTF_FAIL() << "Unsupported data type " << tensorflow::DataTypeString(t);
  }
}

tensorflow::DataType QYOp::convertDataType(Dtype d) {
  switch (d) {
    case kFP32:
      return tensorflow::DT_FLOAT;
    case kINT32:
      return tensorflow::DT_INT32;
    case kUINT8:
      return tensorflow::DT_UINT8;
    case kINT64:
      return tensorflow::DT_INT64;
    case kBOOL:
      return tensorflow::DT_BOOL;
    default:
      QYTF_FAIL() << "Unsupported data type " << static_cast<int>(d);
  }
}

tensorflow::Tensor* QYOp::convert(const Data& d) {
  tensorflow::TensorShape shape;
  for (int dim : d.shape) {
    QYTF_REFUSE_UNLESS(dim >= 0) << "a negative dimension";
    shape.AddDim(dim);
  }
  auto* t = new tensorflow::Tensor(convertDataType(d.dtype), shape);
  const uint64_t bytes = t->TotalBytes();
  const uint64_t n = d.size < bytes ? d.size : bytes;
  if (n > 0 && d.data != nullptr) std::memcpy(t->data(), d.data, n);
  return t;
}

Data QYOp::convert(const tensorflow::Tensor* t) {
  Data d;
  switch (t->dtype()) {
    case tensorflow::DT_FLOAT:
      d = copyValueToBuffer<float>(t);
      d.dtype = kFP32;
      break;
    case tensorflow::DT_DOUBLE:
      d = convertValueToBuffer<double, float>(t);
      d.dtype = kFP32;
      break;
    case tensorflow::DT_BOOL:
      d = convertValueToBuffer<bool, float>(t);
      d.dtype = kFP32;
      break;
    case tensorflow::DT_INT32:
      d = copyValueToBuffer<int32_t>(t);
      d.dtype = kINT32;
      break;
    case tensorflow::DT_INT64:
      d = convertValueToBuffer<int64_t, int32_t>(t);
      d.dtype = kINT32;
      break;
    case tensorflow::DT_INT8:
      d = convertValueToBuffer<int8_t, int32_t>(t);
      d.dtype = kINT32;
      break;
    case tensorflow::DT_INT16:
      d = convertValueToBuffer<int16_t, int32_t>(t);
      d.dtype = kINT32;
      break;
    case tensorflow::DT_UINT16:
      d = convertValueToBuffer<uint16_t, int32_t>(t);
      d.dtype = kINT32;
      break;
    case tensorflow::DT_UINT8:
      d = copyValueToBuffer<uint8_t>(t);
      d.dtype = kUINT8;
      break;
    default:
      QYTF_FAIL() << "Unsupported data type " << tensorflow::DataTypeString(t->dtype());
  }
  return d;
}

std::vector<int> QYOp::convertShapeType(const tensorflow::TensorShape& s) {
  std::vector<int> dims;
  for (int i = 0; i < s.dims(); ++i) dims.push_back(static_cast<int>(s.dim_size(i)));
  return dims;
}

std::vector<int> QYOp::convertIntegerFlat(const tensorflow::Tensor* t) {
  std::vector<int> v;
  if (t->dtype() == tensorflow::DT_INT32) {
    auto f = t->flat<int32_t>();
    v.assign(f.data(), f.data() + f.size());
  } else if (t->dtype() == tensorflow::DT_INT64) {
    auto f = t->flat<int64_t>();
    for (int64_t i = 0; i < f.size(); ++i) v.push_back(static_cast<int>(f(i)));
  } else if (t->dtype() == tensorflow::DT_INT8) {
    auto f = t->flat<int8_t>();
    v.assign(f.data(), f.data() + f.size());
  } else if (t->dtype() == tensorflow::DT_INT16) {
    auto f = t->flat<int16_t>();
    v.assign(f.data(), f.data() + f.size());
  } else if (t->dtype() == tensorflow::DT_UINT16) {
    auto f = t->flat<uint16_t>();
    v.assign(f.data(), f.data() + f.size());
  } else {
    QYTF_FAIL() << "Unsupported data type " << tensorflow::DataTypeString(t->dtype());
  }
  return v;
}

const float* QYOp::floatValues(const tensorflow::Tensor* t, std::vector<float>* storage) {
  if (t->dtype() == tensorflow::DT_FLOAT) return t->flat<float>().data();
  *storage = convertFloatFlat(t);
  return storage->data();
}

std::vector<float> QYOp::convertFloatFlat(const tensorflow::Tensor* t) {
  std::vector<float> v;
  if (t->dtype() == tensorflow::DT_FLOAT) {
    auto f = t->flat<float>();
    v.assign(f.data(), f.data() + f.size());
  } else if (t->dtype() == tensorflow::DT_DOUBLE) {
    auto f = t->flat<double>();
    for (int64_t i = 0; i < f.size(); ++i) v.push_back(static_cast<float>(f(i)));
  } else if (t->dtype() == tensorflow::DT_BOOL) {
    auto f = t->flat<bool>();
    for (int64_t i = 0; i < f.size(); ++i) v.push_back(f(i) ? 1.0f : 0.0f);
  } else {
    QYTF_FAIL() << "Unsupported data type " << tensorflow::DataTypeString(t->dtype());
  }
  return v;
}

std::vector<std::pair<const char*, size_t>> QYOp::lent_;

void QYOp::lendValues(const tensorflow::Tensor* t) {
  // Worth it from the size on which the C model takes a coefficient's
  // pages over.
  constexpr size_t kLentBytes = size_t{2} << 20;
  if (t == nullptr || t->dtype() != DT_FLOAT || t->TotalBytes() < kLentBytes) return;
  const auto bytes = t->tensor_data();
  auto* held = new tensorflow::Tensor(*t);
  qy_lend_host_data(
      bytes.data(), bytes.size(), [](void* c) { delete static_cast<tensorflow::Tensor*>(c); },
      held);
  lent_.emplace_back(bytes.data(), bytes.size());
}

void QYOp::endLoan() { qy_lend_host_data(nullptr, 0, nullptr, nullptr); }

float* QYOp::lentBuffer(int64_t count) {
  auto* held = new tensorflow::Tensor(largeValues(), DT_FLOAT, tensorflow::TensorShape({count}));
  float* data = held->flat<float>().data();
  if (count == 0) {
    delete held;
    endLoan();
    return nullptr;
  }
  qy_lend_host_data(
      data, static_cast<uint64_t>(held->TotalBytes()),
      [](void* c) { delete static_cast<tensorflow::Tensor*>(c); }, held);
  return data;
}

void QYOp::unshareLent() {
  if (lent_.empty()) return;
  std::set<tensorflow::Tensor*> seen;
  for (auto& [name, info] : name_info_map_) {
    tensorflow::Tensor* t = info.tensor;
    if (t == nullptr || !seen.insert(t).second || !tensorflow::DataTypeCanUseMemcpy(t->dtype()))
      continue;
    const auto bytes = t->tensor_data();
    if (bytes.empty()) continue;
    bool shared = false;
    for (const auto& [p, n] : lent_)
      shared = shared || (bytes.data() < p + n && p < bytes.data() + bytes.size());
    if (!shared) continue;
    tensorflow::Tensor own(largeValues(), t->dtype(), t->shape());
    std::memcpy(own.data(), bytes.data(), bytes.size());
    *t = own;
  }
  lent_.clear();
}

void QYOp::addConstantTensor(void* handle, int i) const {
  const tensorflow::Tensor* t = getInputTensor(i);
  CHECK(t != nullptr) << "Tensor info of " << getInputName(i) << " is not found.";
  addConstantValue(handle, getInputName(i), t);
}

void QYOp::addConstantValue(void* handle, const std::string& in_name, const tensorflow::Tensor* t) {
  named_constants_.insert(in_name);
  std::vector<int> shape = convertShapeType(t->shape());
  const int dtype = convertDataType(t->dtype());
  if (dtype == DTYPE_INT32) {
    std::vector<int> data = convertIntegerFlat(t);
    qy_add_const_tensor(handle, in_name.c_str(), shape.data(), static_cast<int>(shape.size()),
                        static_cast<DATA_TYPE_T>(dtype), data.data());
  } else if (t->dtype() == tensorflow::DT_UINT8) {
    // uint8 constants travel with their own bytes.
    qy_add_const_tensor(handle, in_name.c_str(), shape.data(), static_cast<int>(shape.size()),
                        static_cast<DATA_TYPE_T>(dtype), t->tensor_data().data());
  } else {
    // A float tensor is handed over where it lies; others are converted.
    std::vector<float> storage;
    const float* data = floatValues(t, &storage);
    qy_add_const_tensor(handle, in_name.c_str(), shape.data(), static_cast<int>(shape.size()),
                        static_cast<DATA_TYPE_T>(dtype), data);
  }
}

namespace {

// NHWC (NDHWC) to channels-first of the float, double or int64 source.
tensorflow::Tensor* toChannelsFirst(const tensorflow::Tensor* t, int rank) {
  const auto& s = t->shape();
  const int n = static_cast<int>(s.dim_size(0));
  const int c = static_cast<int>(s.dim_size(rank - 1));
  int x = 1;
  tensorflow::TensorShape out;
  out.AddDim(n);
  out.AddDim(c);
  for (int i = 1; i < rank - 1; ++i) {
    x *= static_cast<int>(s.dim_size(i));
    out.AddDim(s.dim_size(i));
  }
  switch (t->dtype()) {
    case tensorflow::DT_FLOAT: {
      auto* r = new tensorflow::Tensor(largeValues(), tensorflow::DT_FLOAT, out);
      QYOp::NXC2NCX(t->flat<float>().data(), r->flat<float>().data(), n, c, x);
      return r;
    }
    case tensorflow::DT_DOUBLE: {
      auto* r = new tensorflow::Tensor(largeValues(), tensorflow::DT_FLOAT, out);
      QYOp::NXC2NCX(t->flat<double>().data(), r->flat<float>().data(), n, c, x);
      return r;
    }
    case tensorflow::DT_INT64: {
      auto* r = new tensorflow::Tensor(largeValues(), tensorflow::DT_INT32, out);
      QYOp::NXC2NCX(t->flat<int64_t>().data(), r->flat<int32_t>().data(), n, c, x);
      return r;
    }
    default:
      QYTF_FAIL() << "Unsupported data type " << tensorflow::DataTypeString(t->dtype());
  }
}

tensorflow::Tensor* toChannelsLast(const tensorflow::Tensor* t, int rank) {
  const auto& s = t->shape();
  const int n = static_cast<int>(s.dim_size(0));
  const int c = static_cast<int>(s.dim_size(1));
  int x = 1;
  tensorflow::TensorShape out;
  out.AddDim(n);
  for (int i = 2; i < rank; ++i) {
    x *= static_cast<int>(s.dim_size(i));
    out.AddDim(s.dim_size(i));
  }
  out.AddDim(c);
  auto* r = new tensorflow::Tensor(largeValues(), tensorflow::DT_FLOAT, out);
  QYOp::NCX2NXC(t->flat<float>().data(), r->flat<float>().data(), n, c, x);
  return r;
}

}  // namespace

// The layout conversions take what the node's data format names: a
// malformed graph may hand them data of another rank or type.
static void checkLayoutData(const tensorflow::Tensor* t, int rank, bool float_only) {
  QYTF_REFUSE_UNLESS(t->shape().dims() == rank)
      << "data of " << t->shape().dims() << " dims where the node's data format has " << rank;
  if (float_only) {
    QYTF_REFUSE_UNLESS(t->dtype() == DT_FLOAT)
        << "channels-first data of type " << tensorflow::DataTypeString(t->dtype())
        << ": float only";
  }
}

tensorflow::Tensor* QYOp::convertNHWC2NCHW(const tensorflow::Tensor* tensor) {
  checkLayoutData(tensor, 4, false);
  return toChannelsFirst(tensor, 4);
}

tensorflow::Tensor* QYOp::convertNCHW2NHWC(const tensorflow::Tensor* tensor) {
  checkLayoutData(tensor, 4, true);
  return toChannelsLast(tensor, 4);
}

tensorflow::Tensor* QYOp::convertNDHWC2NCDHW(const tensorflow::Tensor* tensor) {
  checkLayoutData(tensor, 5, false);
  return toChannelsFirst(tensor, 5);
}

tensorflow::Tensor* QYOp::convertNCDHW2NDHWC(const tensorflow::Tensor* tensor) {
  checkLayoutData(tensor, 5, true);
  return toChannelsLast(tensor, 5);
}

void QYOp::XIO2OIX(const float* src, float* dst, int o, int i, int x) {
  for (int io = 0; io < o; ++io)
    for (int ii = 0; ii < i; ++ii)
      for (int ix = 0; ix < x; ++ix)
        dst[(static_cast<int64_t>(io) * i + ii) * x + ix] =
            src[(static_cast<int64_t>(ix) * i + ii) * o + io];
}

std::vector<int> QYOp::channelsFirst(const std::vector<int>& shape) {
  QYTF_REFUSE_UNLESS(shape.size() == 4 || shape.size() == 5) << "4-D or 5-D data expected";
  std::vector<int> out{shape[0], shape.back()};
  out.insert(out.end(), shape.begin() + 1, shape.end() - 1);
  return out;
}

std::string QYOp::addInputToChannelsFirst(void* handle, int i,
                                          const std::vector<int>& shape) const {
  const std::string itrans = desc("itrans");
  const int four[4] = {0, 3, 1, 2}, five[5] = {0, 4, 1, 2, 3};
  const bool is4 = channelsFirst(shape).size() == 4;
  add_transpose_layer(handle, getInputName(i).c_str(), itrans.c_str(), shape.data(),
                      is4 ? four : five, static_cast<int>(shape.size()));
  addTransposeTensor(itrans, getInputTensor(i));
  return itrans;
}

void QYOp::addResultToChannelsLast(void* handle, const std::vector<int>& shape) const {
  const std::string otrans = desc("otrans");
  QYTF_REFUSE_UNLESS(shape.size() == 4 || shape.size() == 5) << "4-D or 5-D data expected";
  const int four[4] = {0, 2, 3, 1}, five[5] = {0, 2, 3, 4, 1};
  add_transpose_layer(handle, otrans.c_str(), getOutputName(0).c_str(), shape.data(),
                      shape.size() == 4 ? four : five, static_cast<int>(shape.size()));
  addTransposeTensor(otrans, getOutputTensor(0));
}

void QYOp::addHostLayer(void* handle, const std::vector<int>& in_types, int out_type, int kind,
                        const void* param, int size) const {
  const size_t n = in_types.size();
  std::vector<std::vector<int>> shapes;
  std::vector<const char*> names;
  std::vector<const int*> shape_ptrs;
  std::vector<int> dims;
  for (size_t i = 0; i < n; ++i) {
    shapes.push_back(convertShapeType(getInputShape(static_cast<int>(i))));
  }
  for (size_t i = 0; i < n; ++i) {
    names.push_back(getInputName(static_cast<int>(i)).c_str());
    shape_ptrs.push_back(shapes[i].data());
    dims.push_back(static_cast<int>(shapes[i].size()));
  }
  const std::vector<int> out_shape = convertShapeType(getOutputShape(0));
  const std::string out = getOutputName(0);
  const char* out_names[] = {out.c_str()};
  const int* out_shapes[] = {out_shape.data()};
  const int out_dims[] = {static_cast<int>(out_shape.size())};
  const int out_types[] = {out_type};
  add_cpu_layer_v2(handle, static_cast<int>(n), names.data(), shape_ptrs.data(), dims.data(),
                   in_types.data(), 1, out_names, out_shapes, out_dims, out_types, kind, param,
                   size);
}

namespace {

// The table entry that last took a transposed copy of a tensor.
std::unordered_map<const tensorflow::Tensor*, std::string>& transposedFrom() {
  static auto* from = new std::unordered_map<const tensorflow::Tensor*, std::string>;
  return *from;
}

bool sameBytes(const tensorflow::Tensor& a, const tensorflow::Tensor& b) {
  if (a.dtype() != b.dtype() || a.shape() != b.shape() ||
      !tensorflow::DataTypeCanUseMemcpy(a.dtype()))
    return false;
  const auto x = a.tensor_data(), y = b.tensor_data();
  return x.size() == y.size() && (x.empty() || std::memcmp(x.data(), y.data(), x.size()) == 0);
}

}  // namespace

tensorflow::Tensor* QYOp::addTransposeTensor(const std::string& name, const tensorflow::Tensor* t) {
  tensorflow::Tensor* r = nullptr;
  // A float value is not copied: the entry shares the channels-last bytes,
  // which the compile rearranges only where it compares this tensor (see
  // DeviceValues::layouts). A net's activations are then held once.
  if (t->dtype() == tensorflow::DT_FLOAT && (t->dims() == 4 || t->dims() == 5)) {
    r = new tensorflow::Tensor(*t);
    RefLayout layout;
    for (int i = 0; i < t->dims(); ++i) layout.shape.push_back(static_cast<int>(t->dim_size(i)));
    layout.order = t->dims() == 4 ? std::vector<int>{0, 3, 1, 2} : std::vector<int>{0, 4, 1, 2, 3};
    layout.tensor = r;
    auto it = name_info_map_.find(name);
    if (it != name_info_map_.end() && it->second.tensor != nullptr) {
      bool shared = false;
      for (const auto& [n, info] : name_info_map_)
        shared = shared || (n != name && info.tensor == it->second.tensor);
      if (!shared) delete it->second.tensor;
    }
    name_info_map_[name] = {kValueFlag, r};
    ref_layouts_[name] = std::move(layout);
    return r;
  }
  ref_layouts_.erase(name);
  if (t->dims() == 4) {
    r = convertNHWC2NCHW(t);
  } else if (t->dims() == 5) {
    r = convertNDHWC2NCDHW(t);
  } else {
    QYTF_FAIL() << "(a transpose of " << t->dims() << "-D data: 4 or 5 dims only)";
  }
  // A layer's channels-first result is mostly the next layer's
  // channels-first input too (a Conv2D's and its BiasAdd's): the names
  // share one tensor where the bytes are the same, so that the activations
  // of a large net are not held twice more until the check.
  auto& from = transposedFrom();
  const auto earlier = from.find(t);
  if (earlier != from.end() && earlier->second != name) {
    const auto other = name_info_map_.find(earlier->second);
    if (other != name_info_map_.end() && other->second.tensor != nullptr &&
        (other->second.flags & kKindMask) == kValueFlag && sameBytes(*other->second.tensor, *r)) {
      delete r;
      r = other->second.tensor;
    }
  }
  auto it = name_info_map_.find(name);
  if (it != name_info_map_.end() && it->second.tensor != r) {
    bool shared = false;
    for (const auto& [n, info] : name_info_map_)
      shared = shared || (n != name && info.tensor == it->second.tensor);
    if (!shared) delete it->second.tensor;
  }
  name_info_map_[name] = {kValueFlag, r};
  from[t] = name;
  return r;
}

}  // namespace qy
