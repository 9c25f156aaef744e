// Pooling layers: 2-D and 3-D maximum and average pooling in float and in
// the two 8-bit generations (version 0, and every later version).
#include <glog/logging.h>

#include <memory>
#include <string>
#include <vector>

#include "held_layer.h"
#include "jfw/common.hpp"
#include "ops_elementwise.h"
#include "ops_resample.h"
#include "pool3d_builder.h"
#include "pool_builder.h"
#include "pool_common.h"
#include "pool_int_builder.h"
#include "qynetu/base_op.h"
#include "qynetu/blob_tensor.h"
#include "session.h"
#include "stop_sites.h"

namespace qynetu {

namespace {

// Kernel, leading and trailing pads and strides of one layer, t first.
struct Window {
  // Index 0 is t, 1 is h and 2 is w in each array. A 2-D layer leaves index 0 at zero, so only the
  // 3-D record may read it.
  int kernel[3], pad[3], pad_after[3], stride[3];
};

// Resolves the layer's alternative ways of giving a window into one form, from which all three
// parameter builders below copy. Thus the float and 8-bit paths agree on kernel, pads and strides.
Window window_of(const jfw::PoolingParameter& p, const jfw::Blob<float>* bottom, bool is3d) {
  // The zero initialisation is relied on: global pooling never writes the pads, and 2-D layers
  // never write index 0, which has_pads still examines.
  Window w{};
  const int first = is3d ? 0 : 1;
  if (p.global_pooling()) {
    for (int a = first; a < 3; ++a) {
      // Spatial axes start at axis 2 of the bottom. In 2-D, a = 1 reads shape(2) and a = 2 reads
      // shape(3), so {1,64,7,7} gives a 7x7 kernel; in 3-D, a = 0 reads shape(2).
      w.kernel[a] = bottom->shape(2 + a - first);
      w.stride[a] = 1;
    }
    return w;
  }
  const int kernel[3] = {static_cast<int>(p.kernel_t()), static_cast<int>(p.kernel_h()),
                         static_cast<int>(p.kernel_w())};
  const int pad[3] = {static_cast<int>(p.pad_t()), static_cast<int>(p.pad_h()),
                      static_cast<int>(p.pad_w())};
  const int stride[3] = {static_cast<int>(p.stride_t()), static_cast<int>(p.stride_h()),
                         static_cast<int>(p.stride_w())};
  const bool has_after[3] = {p.has_pad_t_after(), p.has_pad_h_after(), p.has_pad_w_after()};
  const int after[3] = {static_cast<int>(p.pad_t_after()), static_cast<int>(p.pad_h_after()),
                        static_cast<int>(p.pad_w_after())};
  for (int a = first; a < 3; ++a) {
    // The uniform kernel_size wins over the per-direction kernels. For pads and strides it is the
    // other way round: the presence of pad_h or stride_h switches all directions to their own
    // fields, and otherwise the single pad or stride serves them all.
    w.kernel[a] = p.has_kernel_size() ? static_cast<int>(p.kernel_size()) : kernel[a];
    w.pad[a] = p.has_pad_h() ? pad[a] : static_cast<int>(p.pad());
    // Without its own trailing amount a direction is padded symmetrically.
    w.pad_after[a] = has_after[a] ? after[a] : w.pad[a];
    w.stride[a] = p.has_stride_h() ? stride[a] : static_cast<int>(p.stride());
  }
  return w;
}

bool has_pads(const Window& w) {
  for (int a = 0; a < 3; ++a) {
    if (w.pad[a] != 0 || w.pad_after[a] != 0) return true;
  }
  return false;
}

// The framework's ceil rounding is Caffe's: with pads, a last window that
// would start in the trailing padding is dropped (PyTorch's ceil_mode too),
// the core's rounding 2; without pads it is the plain ceil, the core's 1.
int out_ceil_mode(const jfw::PoolingParameter& p, const Window& w) {
  // Only mode 0 depends on the pads; mode 2 asks for the dropped last window whether there are
  // pads or not.
  switch (p.round_mode()) {
    case 0:
      return has_pads(w) ? 2 : 1;
    case 1:
      return 0;
    case 2:
      return 2;
    default:
      return 3;
  }
}

qylang::PoolOp getPool2dParam(const jfw::PoolingParameter& p, const jfw::Blob<float>* bottom) {
  const Window w = window_of(p, bottom, false);
  qylang::PoolOp op;
  op.kernel_h = w.kernel[1];
  op.kernel_w = w.kernel[2];
  op.pad_h = w.pad[1];
  op.pad_w = w.pad[2];
  // This record wants the trailing pad as a difference from the leading one: a pad of 1 before and
  // 2 after gives an offset of 1. The integer records take both amounts as they are.
  op.pad_h_offset = !p.global_pooling() && p.has_pad_h_after() ? w.pad_after[1] - w.pad[1] : 0;
  op.pad_w_offset = !p.global_pooling() && p.has_pad_w_after() ? w.pad_after[2] - w.pad[2] : 0;
  op.stride_h = w.stride[1];
  op.stride_w = w.stride[2];
  op.pooling_type = p.pool() == 1 ? qylang::AVE : qylang::MAX;
  op.is_ceil_mode = p.round_mode() == 0 || p.round_mode() == 2;
  // The two flags together express what the integer records hold in out_ceil_mode: the first asks
  // for rounding up, the second for dropping the last window that starts in the padding.
  op.ensure_pool_image = out_ceil_mode(p, w) == 2;
  // The sense is inverted: a set avg_pooling_mode means that padded zeros are left out of the
  // divisor.
  op.is_ave_count_zero_pad = !p.avg_pooling_mode();
  // Stays false even for a global layer, because window_of has already turned it into an explicit
  // kernel of the plane's size.
  op.is_global_pooling = false;
  return op;
}

// The kind, output rounding and divisor fields the two integer records share.
template <typename Record>
void set_kind_and_rounding(const jfw::PoolingParameter& p, const Window& w, Record* r) {
  r->is_avg_pool = p.pool() == 1;
  r->out_ceil_mode = out_ceil_mode(p, w);
  r->avg_pooling_mode = p.avg_pooling_mode() ? 1 : 0;
}

// Leaves quant_mode untouched; the 8-bit callers set it afterwards.
qylang::Pool3dParam getPool3dParam(const jfw::PoolingParameter& p, const jfw::Blob<float>* bottom) {
  const Window w = window_of(p, bottom, true);
  qylang::Pool3dParam r;
  r.kernel_t = w.kernel[0];
  r.kernel_h = w.kernel[1];
  r.kernel_w = w.kernel[2];
  r.pad_t = w.pad[0];
  r.pad_h = w.pad[1];
  r.pad_w = w.pad[2];
  r.pad_t_after = w.pad_after[0];
  r.pad_h_after = w.pad_after[1];
  r.pad_w_after = w.pad_after[2];
  r.stride_t = w.stride[0];
  r.stride_h = w.stride[1];
  r.stride_w = w.stride[2];
  set_kind_and_rounding(p, w, &r);
  return r;
}

qylang::PoolIntParam getPoolIntParam(const jfw::PoolingParameter& p,
                                     const jfw::Blob<float>* bottom) {
  const Window w = window_of(p, bottom, false);
  qylang::PoolIntParam r;
  r.kernel_h = w.kernel[1];
  r.kernel_w = w.kernel[2];
  r.pad_h_t = w.pad[1];
  r.pad_w_l = w.pad[2];
  r.pad_h_b = w.pad_after[1];
  r.pad_w_r = w.pad_after[2];
  r.stride_h = w.stride[1];
  r.stride_w = w.stride[2];
  set_kind_and_rounding(p, w, &r);
  return r;
}

}  // namespace

bool atomic_pooling_support(int kernel_h, int kernel_w, int stride_h, int stride_w) {
  // The limits are inclusive: 15 passes and 16 does not. Pads play no part.
  return kernel_h <= 15 && kernel_w <= 15 && stride_h <= 15 && stride_w <= 15;
}

// With an input scale of 0.5 and an output scale of 0.25, a stored 10 becomes 5.0, is pooled as
// 5.0, and is multiplied by 4 to give 20. Only the first entry of each scale list is used, and the
// one output scale serves all tops.
void pool_8bit_in_float(const jfw::LayerParameter& lp, const qylang::Tensor& input,
                        const qylang::PoolOp& op, const std::vector<qylang::Tensor*>& tops) {
  QYNETU_CHECK_TEXT(Stop::pooling_lp_scaleconvertbacktofloat_input_mul_size,
                    lp.scaleconvertbacktofloat_input_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_input_mul_size() > 0");
  QYNETU_CHECK_TEXT(Stop::pooling_lp_scaleconvertbacktofloat_output_mul_size,
                    lp.scaleconvertbacktofloat_output_mul_size() > 0,
                    "p->layer_param().scaleconvertbacktofloat_output_mul_size() > 0");
  qylang::Tensor f1(qylang::FLOAT32), f2(qylang::FLOAT32);
  qylang::cast(input, f1, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  qylang::muls(f1, qylang::Scalar(lp.scaleconvertbacktofloat_input_mul(0), qylang::FLOAT32), f2);
  std::vector<qylang::Tensor> pooled;
  pooled.emplace_back(qylang::FLOAT32);
  for (size_t i = 1; i < tops.size(); ++i) pooled.emplace_back();
  std::vector<qylang::Tensor*> outputs;
  // The addresses are taken only after the vector has stopped growing, since a reallocation would
  // leave the earlier pointers dangling. The same two-step pattern recurs in the methods below.
  for (auto& t : pooled) outputs.push_back(&t);
  qylang::pool(f2, outputs, op);
  const double back = 1.0 / static_cast<double>(lp.scaleconvertbacktofloat_output_mul(0));
  for (size_t i = 0; i < tops.size(); ++i) {
    qylang::Tensor scaled(qylang::FLOAT32);
    qylang::muls(pooled[i], qylang::Scalar(back, qylang::FLOAT32), scaled);
    qylang::cast(scaled, *tops[i], qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  }
}

// The float path and both 8-bit paths choose 3-D by the presence of stride_t, not by the rank of
// the bottom. The 8-bit entry splits once more on the layer's version.
class Pooling : public BaseOp {
 public:
  explicit Pooling(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fp32(void*, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::pooling_log_qynetu_add_layer_fp32_layer)
        << "qynetu: Pooling::add_layer_fp32(): layer-name=" << name();
    cast_layer();
    const jfw::PoolingParameter p = param().pooling_param();
    qylang::Tensor input = ToQylangTensor(bottoms[0], true, true, false);
    std::vector<qylang::Tensor> made;
    for (const auto* top : tops) made.push_back(ToQylangTensor(top, false, true, false));
    std::vector<qylang::Tensor*> outputs;
    for (auto& t : made) outputs.push_back(&t);
    if (p.has_stride_t()) {
      qylang::pool3d(input, outputs, getPool3dParam(p, bottoms[0]));
    } else {
      qylang::pool(input, outputs, getPool2dParam(p, bottoms[0]));
    }
    return 0;
  }

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override {
    QYNETU_LOG(INFO, Stop::pooling_log_qynetu_add_layer_fix8b_layer)
        << "qynetu: Pooling::add_layer_fix8b(): layer-name=" << name();
    cast_layer();
    QYNETU_LOG(INFO, Stop::pooling_log_vesrion)
        << "vesrion:" << static_cast<int>(param().version());
    if (param().version() == 0) return add_layer_fix8b_v0(handle, bottoms, tops);
    return add_layer_fix8b_v1(bottoms, tops);
  }

  int add_layer_fix8b_v0(void* handle, const Blobs& bottoms, const Blobs& tops);
  int add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops);

 private:
  // The result is dropped on purpose of the call sites: they read the parameters through param()
  // afterwards.
  void cast_layer() { held_layer<jfw::PoolingLayer<float>>(*this, Stop::pooling_p); }
};

// Tries four routes in order: 3-D pooling, float pooling for a large window, plain 8-bit pooling
// for a single top, and last the maximum with its index. The order matters, as the index route
// relies on the earlier ones having returned.
int Pooling::add_layer_fix8b_v0(void*, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::pooling_log_qynetu_add_layer_fix8b_v0)
      << "qynetu: Pooling::add_layer_fix8b_v0()";
  const jfw::LayerParameter& lp = param();
  const jfw::PoolingParameter p = lp.pooling_param();
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  qylang::Tensor top0 = ToQylangTensor(tops[0], false, false, false);
  if (p.has_stride_t()) {
    std::vector<qylang::Tensor> more;
    for (size_t i = 1; i < tops.size(); ++i)
      more.push_back(ToQylangTensor(tops[i], false, true, false));
    std::vector<qylang::Tensor*> outputs{&top0};
    for (auto& t : more) outputs.push_back(&t);
    qylang::Pool3dParam r = getPool3dParam(p, bottoms[0]);
    r.quant_mode = 1;
    qylang::pool3d(input, outputs, r);
    return 0;
  }
  qylang::PoolOp op = getPool2dParam(p, bottoms[0]);
  if (!atomic_pooling_support(op.kernel_h, op.kernel_w, op.stride_h, op.stride_w)) {
    // Too large a window for the chip's 8-bit pooling: pool in float.
    std::vector<qylang::Tensor> more;
    for (size_t i = 1; i < tops.size(); ++i)
      more.push_back(ToQylangTensor(tops[i], false, false, false));
    std::vector<qylang::Tensor*> outputs{&top0};
    for (auto& t : more) outputs.push_back(&t);
    pool_8bit_in_float(lp, input, op, outputs);
    return 0;
  }
  if (tops.size() == 1) {
    // Replaces what getPool2dParam derived from avg_pooling_mode, so on this route padded zeros
    // always count in an average.
    op.is_ave_count_zero_pad = true;
    qylang::pool(input, {&top0}, op);
    return 0;
  }
  // Max pooling with an index output: the positions equal to their window's
  // maximum are weighted by H*W - j (j their row-major index in the plane),
  // so the window's largest weight is its first maximum.
  QYNETU_CHECK_TEXT(Stop::pooling_op_pooling_type_eq_max, op.pooling_type == qylang::MAX,
                    "pool_param.pooling_type == qylang::MAX");
  // With stride equal to kernel the windows do not overlap, so each element is compared with
  // exactly one maximum.
  QYNETU_CHECK_TEXT(Stop::pooling_op_stride_h_eq_op, op.stride_h == op.kernel_h,
                    "pool_param.stride_h == pool_param.kernel_h");
  QYNETU_CHECK_TEXT(Stop::pooling_op_stride_w_eq_op, op.stride_w == op.kernel_w,
                    "pool_param.stride_w == pool_param.kernel_w");
  const int h = bottoms[0]->height(), w = bottoms[0]->width();
  // Upsampling the maxima by the stride must put each one over its own
  // window: with padding or a plane that is not a whole number of windows
  // the comparison would pair elements with another window's maximum.
  QYNETU_REFUSE_UNLESS(op.pad_h == 0 && op.pad_w == 0 && op.pad_h_offset == 0 &&
                       op.pad_w_offset == 0 && h % op.stride_h == 0 && w % op.stride_w == 0)
      << "layer '" << name() << "' (Pooling): the index output needs windows that tile the " << h
      << "x" << w << " plane without padding";
  qylang::pool(input, {&top0}, op);
  // The upsampling below takes a single factor for both directions.
  QYNETU_CHECK_TEXT(Stop::pooling_op_stride_h_eq_op_2, op.stride_h == op.stride_w,
                    "pool_param.stride_h == pool_param.stride_w");
  qylang::Tensor up(top0.get_dtype());
  qylang::upsample(top0, up, op.stride_h);
  qylang::Tensor equal(input.get_dtype());
  qylang::eq(input, up, equal);
  qylang::Tensor equal_f(qylang::FLOAT32);
  // The comparison result has the input's 8-bit type, while the weights need float.
  qylang::cast(equal, equal_f, qylang::ROUNDING_HALF_AWAY_FROM_ZERO);
  const int plane = h * w;
  std::vector<float> weights(static_cast<size_t>(plane));
  // On a 4x4 plane the weights run from 16 down to 1. If the first 2x2 window has its maximum at
  // positions 1 and 4, these are marked 15 and 12; pooling keeps 15, and 16 - 15 = 1 is the index.
  // No weight is 0, so a maximum always outranks the unmarked elements.
  for (int j = 0; j < plane; ++j) weights[static_cast<size_t>(j)] = static_cast<float>(plane - j);
  qylang::Tensor weight(name() + "@index_weight", qylang::FLOAT32, qylang::COEFF_TENSOR,
                        {1, 1, h, w});
  weight.set_data(reinterpret_cast<const char*>(weights.data()));
  qylang::Tensor marked(qylang::FLOAT32), best(qylang::FLOAT32);
  qylang::mul(equal_f, weight, marked);
  // Uses the same op as the pooling of the values, so that each index lines up with its maximum in
  // top0.
  qylang::pool(marked, {&best}, op);
  qylang::Tensor index = ToQylangTensor(tops[1], false, true, false);
  // Subtracts from the plane size to undo the weighting; the index counts within the whole plane,
  // not within the window.
  qylang::rsubs(qylang::Scalar(plane, qylang::FLOAT32), best, index);
  return 0;
}

int Pooling::add_layer_fix8b_v1(const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::pooling_log_qynetu_add_layer_fix8b_v1)
      << "qynetu: Pooling::add_layer_fix8b_v1()";
  const jfw::LayerParameter& lp = param();
  const jfw::PoolingParameter p = lp.pooling_param();
  const int v = static_cast<int>(lp.version());
  const bool is3d = p.has_stride_t();
  qylang::Tensor input = ToQylangTensor(bottoms[0], true, false, false);
  std::vector<qylang::Tensor> made;
  for (const auto* top : tops) made.push_back(ToQylangTensor(top, false, false, false));
  std::vector<qylang::Tensor*> outputs;
  for (auto& t : made) outputs.push_back(&t);
  // Only the record that matches the layer's dimension is filled. The other stays at its defaults,
  // and emit may set its quant_mode without effect.
  qylang::Pool3dParam r3 = is3d ? getPool3dParam(p, bottoms[0]) : qylang::Pool3dParam();
  qylang::PoolIntParam r2 = is3d ? qylang::PoolIntParam() : getPoolIntParam(p, bottoms[0]);
  // Captures by reference, so the later change of outputs[0] is seen by the call that follows it.
  auto emit = [&](int quant_mode) {
    r3.quant_mode = quant_mode;
    r2.quant_mode = quant_mode;
    if (is3d) {
      qylang::pool3d(input, outputs, r3);
    } else {
      qylang::pool_int(input, outputs, r2);
    }
  };
  // Maximum pooling takes this exit for every version that gets here, and average pooling only for
  // version 10.
  if (v == 10 || p.pool() != 1) {
    emit(1);
    return 0;
  }
  // Average pooling of another version has no 8-bit form: without this stop
  // the top would silently become an input of the compiled network.
  QYNETU_REFUSE_UNLESS(v == 12) << "layer '" << name() << "' (Pooling): average pooling of version "
                                << v << " has no 8-bit form";
  // The sum must fit its type. With 256 elements the extremes are 256 * 255 = 65280, within
  // UINT16, and 256 * -128 = -32768, exactly the lowest INT16; a signed window of 257 could
  // already overflow. A 17x17 window has 289 elements and takes 32 bits.
  const int window = is3d ? r3.kernel_t * r3.kernel_h * r3.kernel_w : r2.kernel_h * r2.kernel_w;
  const bool sign = bottoms[0]->fixed_sign_type() == 1;
  const qylang::DataType sum_type = window <= 256 ? (sign ? qylang::INT16 : qylang::UINT16)
                                                  : (sign ? qylang::INT32 : qylang::UINT32);
  qylang::Tensor sums(sum_type);
  // Sends the pooling result to the wide intermediate instead of the top; made[0] is written by
  // the requantisation at the end.
  outputs[0] = &sums;
  emit(2);
  qylang::RequantFp32toIntParam rq;
  rq.is_scale_pc = false;
  // One scale and one offset apply to the whole tensor, hence both per-channel flags are off.
  rq.scale_val = p.req_scale();
  rq.is_offset_pc = false;
  rq.offset_fp_val = p.req_bias();
  rq.mode = 1;
  rq.round_mode = qylang::ROUNDING_HALF_AWAY_FROM_ZERO;
  qylang::requant_fp32_to_int(sums, made[0], rq);
  return 0;
}

static OpReg qy_register_Pooling("Pooling", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new Pooling(layer));
});

}  // namespace qynetu
