// Shapes and float forwards of the BN, Bias, Coeff, Coeff2Neuron and
// ConstantFill layers; their 8-bit forwards are with the other fixed-point
// ones.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "layer_text.hpp"

namespace jfw {

namespace {

// Element i of a blob of any element type, as a float.
float float_at(const Blob<float>& b, int64_t i) {
  // Integer elements come back as their plain stored number, with no scale or zero point applied.
  // FP16 has no case and ends in the fatal message.
  switch (b.get_blob_dtype()) {
    case DTYPE_FP32:
      return b.cpu_data<float>()[i];
    case DTYPE_INT8:
      return b.cpu_data<int8_t>()[i];
    case DTYPE_UINT8:
      return b.cpu_data<uint8_t>()[i];
    case DTYPE_INT16:
      return b.cpu_data<int16_t>()[i];
    case DTYPE_UINT16:
      return b.cpu_data<uint16_t>()[i];
    case DTYPE_INT32:
      return static_cast<float>(b.cpu_data<int32_t>()[i]);
    case DTYPE_UINT32:
      return static_cast<float>(b.cpu_data<uint32_t>()[i]);
    default:
      JFW_FATAL() << "blob '" << b.get_blob_name() << "': element type " << b.get_blob_dtype()
                  << " has no float value here";
  }
}

int element_bytes(blob_data_type t) {
  switch (t) {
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

}  // namespace

// Blobs 0 and 1 are the factor and offset per channel; bn_mode 2 also needs the mean in blob 2 and
// the variance in blob 3. Blobs beyond the needed ones are not examined.
template <typename Dtype>
void BNLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  JFW_REFUSE_UNLESS(bottom[0]->num_axes() >= 2) << where(lp) << ": input needs a channel axis";
  const int channels = bottom[0]->shape(1);
  const size_t needed = lp.bn_param().bn_mode() == 2 ? 4 : 2;
  JFW_REFUSE_UNLESS(this->blobs_.size() >= needed)
      << where(lp) << ": " << this->blobs_.size() << " weight blobs where " << needed
      << " are needed";
  for (size_t i = 0; i < needed; ++i) {
    // Forward_cpu indexes these blobs by channel number without a bounds check, so their sizes
    // have to match here.
    JFW_REFUSE_UNLESS(this->blobs_[i]->count() == channels)
        << where(lp) << ": blob " << i << " holds " << this->blobs_[i]->count() << " values for "
        << channels << " channels";
  }
  // A layer that works in place already has the right shape.
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

template <typename Dtype>
void BNLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const BNParameter& p = this->layer_param_.bn_param();
  const Blob<Dtype>& in = *bottom[0];
  const int channels = in.shape(1);
  const int64_t inner = in.count(2);
  const bool normalise = p.bn_mode() == 2;
  const float* x = in.template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < in.count(); ++i) {
    // inner is the number of elements per channel in one batch item. For shape 2x3x4 it is 4, so
    // element 17 gives 17 / 4 = 4 and 4 % 3 = 1: channel 1 of the second item. An empty input
    // never reaches this division.
    const int c = static_cast<int>((i / inner) % channels);
    float v = x[i];
    if (normalise) {
      const float mean = float_at(*this->blobs_[2], c), var = float_at(*this->blobs_[3], c);
      // eps is added to the variance before the root. With v = 5, mean 3 and var + eps = 4 the
      // result is 1; a factor of 2 and an offset of 1 then make it 3. Each y[i] needs only x[i],
      // so running in place is fine.
      v = (v - mean) * (1.0f / std::sqrt(var + p.eps()));
    }
    y[i] = v * float_at(*this->blobs_[0], c) + float_at(*this->blobs_[1], c);
  }
}

// The bias covers num_axes axes from axis, or the whole input when it has
// the input's rank.
template <typename Dtype>
void BiasLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const BiasParameter& p = lp.bias_param();
  JFW_REFUSE_UNLESS(this->blobs_.size() >= 1) << where(lp) << ": no bias blob";
  const Blob<Dtype>& in = *bottom[0];
  const std::vector<int>& bias = this->blobs_[0]->shape();
  // Equal rank takes precedence: axis and num_axes are then not consulted and the shapes must
  // agree in full.
  if (static_cast<int>(bias.size()) == in.num_axes()) {
    JFW_REFUSE_UNLESS(bias == in.shape())
        << where(lp) << ": bias " << this->blobs_[0]->shape_string() << " does not match the input "
        << in.shape_string();
    axis_ = 0;
  } else {
    axis_ = in.CanonicalAxisIndex(p.axis());
    // A negative num_axes takes all axes from axis_ on, and 0 stands for a bias without axes, a
    // single value. The range test comes before the iterators in the condition below, so they are
    // not formed past the end of the shape.
    const int axes = p.num_axes() < 0 ? in.num_axes() - axis_ : p.num_axes();
    JFW_REFUSE_UNLESS(
        axes >= 0 && axis_ + axes <= in.num_axes() &&
        std::vector<int>(in.shape().begin() + axis_, in.shape().begin() + axis_ + axes) == bias)
        << where(lp) << ": bias " << this->blobs_[0]->shape_string()
        << " does not match the input's axes from " << axis_;
  }
  // Splits the input into outer_ x extent_ x inner_. An input of 2x3x4x5 with a bias of 3 values
  // at axis 1 gives outer_ 2, extent_ 3 and inner_ 120 / 6 = 20.
  outer_ = in.count(0, axis_);
  extent_ = static_cast<int>(this->blobs_[0]->count());
  inner_ = static_cast<int>(in.count() / (int64_t(outer_) * (extent_ ? extent_ : 1)));
  if (top[0] != bottom[0]) top[0]->ReshapeLike(in);
}

template <typename Dtype>
void BiasLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  const Blob<Dtype>& bias = *this->blobs_[0];
  // With inner_ 20 and extent_ 3, element 50 takes bias 50 / 20 = 2, and element 70 wraps to 3 % 3
  // = 0, the start of the next outer slice. The modulo does the wrapping, so outer_ is not needed
  // here.
  for (int64_t i = 0; i < bottom[0]->count(); ++i)
    y[i] = x[i] + float_at(bias, (i / inner_) % extent_);
}

// The top takes the blob's shape (and, in 8 bits, its element type).
template <typename Dtype>
void constant_reshape(const LayerParameter& lp,
                      const std::vector<std::shared_ptr<Blob<Dtype>>>& blobs, Blob<Dtype>* top) {
  // The two fill functions below read blobs[0] without testing for it, so this check has to run
  // before them.
  JFW_REFUSE_UNLESS(!blobs.empty()) << where(lp) << ": no blob";
  top->ReshapeLike(*blobs[0]);
}

template <typename Dtype>
void constant_float(const std::vector<std::shared_ptr<Blob<Dtype>>>& blobs, Blob<Dtype>* top) {
  top->ReshapeLike(*blobs[0]);
  // The top may still carry an integer type from an earlier fixed-point fill, so it is marked
  // float before the float values go in.
  top->set_blob_dtype(DTYPE_FP32);
  float* y = top->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < blobs[0]->count(); ++i) y[i] = float_at(*blobs[0], i);
}

// Copies the stored bytes unchanged and gives the top the blob's element type, so no value is
// converted or rescaled.
template <typename Dtype>
void constant_fixed(const std::vector<std::shared_ptr<Blob<Dtype>>>& blobs, Blob<Dtype>* top) {
  const Blob<Dtype>& b = *blobs[0];
  top->ReshapeLike(b);
  top->set_blob_dtype(b.get_blob_dtype());
  // Only the bytes the element type uses are copied, not the four per element that Reshape
  // reserves. For an empty blob this is 0 and the copy is skipped, as its pointer may be null.
  const size_t bytes = static_cast<size_t>(b.count()) * element_bytes(b.get_blob_dtype());
  if (bytes)
    std::memcpy(top->template mutable_cpu_data<char>(), b.template cpu_data<char>(), bytes);
}

// Writes out all methods of one constant layer. Forward_cpu follows the global mode, so in INT8
// mode it yields the same bytes as Forward_FixPoint, otherwise floats. The bottoms are passed
// along but not read.
#define JFW_DEFINE_CONSTANT_LAYER(T)                                       \
  template <typename Dtype>                                                \
  void T##Layer<Dtype>::Reshape(const Blobs&, const Blobs& top) {          \
    constant_reshape(this->layer_param_, this->blobs_, top[0]);            \
  }                                                                        \
  /* Filled at set-up too: readers shaped by the values (pad and tile  */  \
  /* amounts) are not reshaped again by the fixed-point forward.       */  \
  template <typename Dtype>                                                \
  void T##Layer<Dtype>::SetUpTops(const Blobs& bottom, const Blobs& top) { \
    Forward_cpu(bottom, top);                                              \
  }                                                                        \
  template <typename Dtype>                                                \
  void T##Layer<Dtype>::Forward_cpu(const Blobs&, const Blobs& top) {      \
    if (Jfw::mode() == Jfw::INT8) {                                        \
      constant_fixed(this->blobs_, top[0]);                                \
    } else {                                                               \
      constant_float(this->blobs_, top[0]);                                \
    }                                                                      \
  }                                                                        \
  template <typename Dtype>                                                \
  void T##Layer<Dtype>::Forward_FixPoint(const Blobs&, const Blobs& top) { \
    constant_fixed(this->blobs_, top[0]);                                  \
  }                                                                        \
  template class T##Layer<float>;
JFW_DEFINE_CONSTANT_LAYER(Coeff)
JFW_DEFINE_CONSTANT_LAYER(Coeff2Neuron)
#undef JFW_DEFINE_CONSTANT_LAYER

// The dims that bottom 0 holds; before the network is fed they may all be
// 0, which shapes an empty top.
template <typename Dtype>
void ConstantFillLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& dims = *bottom[0];
  JFW_REFUSE_UNLESS(dims.count() <= 8) << where(lp) << ": a shape of " << dims.count() << " dims";
  const blob_data_type t = static_cast<blob_data_type>(lp.constant_fill_param().type_val());
  // The range test relies on the enumeration running from FP32 to UINT32. FP16 lies inside it and
  // is excluded by name, because float_at cannot read it.
  JFW_REFUSE_UNLESS(t >= DTYPE_FP32 && t <= DTYPE_UINT32 && t != DTYPE_FP16)
      << where(lp) << ": type_val " << static_cast<int>(t) << " is no element type";
  std::vector<int> shape;
  int64_t count = 1;
  for (int64_t i = 0; i < dims.count(); ++i) {
    // The dims may be of any type float_at reads. Negative, fractional and NaN values fail the
    // test below.
    const float d = float_at(dims, i);
    // INT_MAX itself rounds up to 2^31 as a float: the bound is exclusive.
    JFW_REFUSE_UNLESS(d >= 0 && d < 2147483648.0f && d == std::floor(d))
        << where(lp) << ": dim " << i << " of the shape is " << d;
    // Both factors stay below 2^31, so the 64-bit product cannot overflow before it is checked.
    // Without dims the count stays 1 and the top becomes a single element without axes.
    count *= static_cast<int64_t>(d);
    JFW_REFUSE_UNLESS(count <= INT_MAX) << where(lp) << ": a shape of more than 2^31-1 elements";
    shape.push_back(static_cast<int>(d));
  }
  top[0]->Reshape(shape);
}

template <typename Dtype>
void ConstantFillLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  if (Jfw::mode() == Jfw::INT8) {
    Forward_FixPoint(bottom, top);
    return;
  }
  // The shape depends on the values in bottom 0, not just its size, so it is worked out again on
  // every forward.
  Reshape(bottom, top);
  const ConstantFillParameter& p = this->layer_param_.constant_fill_param();
  // The value's bytes read as one element of type_val.
  Blob<Dtype> one(std::vector<int>{1});
  one.set_blob_dtype(static_cast<blob_data_type>(p.type_val()));
  // The word holds a bit pattern, not a number to convert. As FP32, 1065353216 reads as 1.0; as
  // INT8 on a little-endian machine, 255 copies the byte 0xFF and reads as -1.
  const int32_t word = p.value();
  std::memcpy(one.template mutable_cpu_data<char>(), &word, element_bytes(one.get_blob_dtype()));
  const float v = float_at(one, 0);
  // The float forward gives a float top whatever type_val says; only the fixed-point one keeps
  // that type.
  top[0]->set_blob_dtype(DTYPE_FP32);
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < top[0]->count(); ++i) y[i] = v;
}

template <typename Dtype>
void ConstantFillLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  // Has to come before the type and the pointer are set: it refuses an unusable type_val and may
  // replace the top's buffer.
  Reshape(bottom, top);
  const ConstantFillParameter& p = this->layer_param_.constant_fill_param();
  const blob_data_type t = static_cast<blob_data_type>(p.type_val());
  top[0]->set_blob_dtype(t);
  const int len = element_bytes(t);
  const int32_t word = p.value();
  char* y = top[0]->template mutable_cpu_data<char>();
  // Repeats the first len bytes of the word. For INT16 len is 2, so element 3 starts at byte 6; on
  // a little-endian machine these are the word's low-order bytes.
  for (int64_t i = 0; i < top[0]->count(); ++i) std::memcpy(y + i * len, &word, len);
}

// Only float is instantiated: float_at takes a Blob<float>, so these bodies would not compile for
// another element type.
template class BNLayer<float>;
template class BiasLayer<float>;
template class ConstantFillLayer<float>;

}  // namespace jfw
