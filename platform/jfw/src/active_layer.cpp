// Float and 8-bit forwards of Active layers.
#include <cstdint>
#include <type_traits>

#include "fixpoint_values.hpp"
#include "jfw/active_table.hpp"
#include "jfw/layers.hpp"

namespace jfw {

// When the layer runs in place, top and bottom are one blob that already has the right shape, so
// only a separate top is resized.
template <typename Dtype>
void ActiveLayer<Dtype>::Reshape(const Blobs& bottom, const Blobs& top) {
  if (top[0] != bottom[0]) top[0]->ReshapeLike(*bottom[0]);
}

// Each output depends only on the input at the same index, so running in place never overwrites a
// value still to be read.
template <typename Dtype>
void ActiveLayer<Dtype>::Forward_cpu(const Blobs& bottom, const Blobs& top) {
  const ActiveParameter& ap = this->layer_param_.active_param();
  // active_params writes only the slots the kind uses and leaves the others alone, so they start
  // at zero here.
  float p[3] = {0.0f, 0.0f, 0.0f};
  active_params(ap, p);
  const int kind = ap.type();
  const float* x = bottom[0]->template cpu_data<float>();
  float* y = top[0]->template mutable_cpu_data<float>();
  for (int64_t i = 0; i < bottom[0]->count(); ++i) y[i] = active_host_value(x[i], kind, p);
}

// The chip's form: one lookup of each input byte in the table of the
// layer's scales and zero points, the entry stored in the top's type.
template <typename Dtype>
void ActiveLayer<Dtype>::Forward_FixPoint(const Blobs& bottom, const Blobs& top) {
  const LayerParameter& lp = this->layer_param_;
  const Blob<Dtype>& in = *bottom[0];
  Blob<Dtype>& out = *top[0];
  const std::string where = describe_layer(lp.name(), lp.type());
  check_integer(lp, in, "input");
  // The input is read below as single bytes that index a 256-entry table; a wider type would be
  // misread.
  JFW_REFUSE_UNLESS(in.get_blob_dtype() == DTYPE_INT8 || in.get_blob_dtype() == DTYPE_UINT8)
      << where << ": the table lookup needs an 8-bit input";
  // Entry 0 of both scale lists is read below, so an empty list has to be refused first.
  JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_input_mul_size() > 0)
      << where << ": no input scale (scaleconvertbacktofloat_input_mul)";
  JFW_REFUSE_UNLESS(lp.scaleconvertbacktofloat_output_mul_size() > 0)
      << where << ": no output scale (scaleconvertbacktofloat_output_mul)";
  float p[3] = {0.0f, 0.0f, 0.0f};
  active_params(lp.active_param(), p);
  int table[256] = {0};
  // The input's zero point comes from its blob, the output's from the layer's own parameters.
  populate_active_table(in.fixed_sign_type() != 0, out.fixed_sign_type() != 0,
                        lp.scaleconvertbacktofloat_input_mul(0), in.zeroPoint(),
                        lp.scaleconvertbacktofloat_output_mul(0), lp.zero_point(),
                        lp.active_param().type(), p, table);
  // Signed inputs are read as unsigned bytes too: the code -1 is byte 255, and the table keeps the
  // result for -1 at index 255.
  const uint8_t* x = in.template cpu_data<uint8_t>();
  const int64_t n = in.count();
  // The element type follows from the pointer passed in. The table is already limited to the 8-bit
  // range the top's sign selects, so a wider or float top still receives values of that range.
  auto store = [&](auto* y) {
    using T = std::remove_pointer_t<decltype(y)>;
    for (int64_t i = 0; i < n; ++i) y[i] = static_cast<T>(table[x[i]]);
  };
  switch (out.get_blob_dtype()) {
    case DTYPE_INT8:
      return store(out.template mutable_cpu_data<int8_t>());
    case DTYPE_UINT8:
      return store(out.template mutable_cpu_data<uint8_t>());
    case DTYPE_INT16:
      return store(out.template mutable_cpu_data<int16_t>());
    case DTYPE_UINT16:
      return store(out.template mutable_cpu_data<uint16_t>());
    case DTYPE_INT32:
      return store(out.template mutable_cpu_data<int32_t>());
    case DTYPE_UINT32:
      return store(out.template mutable_cpu_data<uint32_t>());
    case DTYPE_FP32:
      return store(out.template mutable_cpu_data<float>());
    default:
      JFW_REFUSE() << where << ": the table lookup has no " << int(out.get_blob_dtype())
                   << " output";
  }
}

template class ActiveLayer<float>;

}  // namespace jfw
