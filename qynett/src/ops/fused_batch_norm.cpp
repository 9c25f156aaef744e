// FusedBatchNorm and FusedBatchNormV3: a BATCHNORM layer (constant
// statistics), a chain of broadcast arithmetic (computed statistics) or
// reductions (training), then the affine step; transposes around it for
// channels-last data. Only output 0 is converted.
#include <vector>

#include "framework/op.h"
#include "interface/qycompiler_if.h"
#include "ops/nn_window.h"

namespace qy {

namespace bn {
// The codes are numbered per kind of layer: the first row goes to binary layers, the second to
// active layers and kMean to reductions. That is why kAdd and kMean can both be 0.
constexpr int kAdd = 0, kSub = 1, kMul = 2;
constexpr int kSquare = 6, kRsqrt = 7;
constexpr int kMean = 0;
}  // namespace bn

// Normalises 4-D data and then applies scale and offset, working in channels-first order
// throughout. The normalising step reads x and writes norm; the affine step reads norm and writes
// final_name. Each step picks its own form, depending on which of its inputs are constant, so the
// two can be combined freely.
class BaseFusedBatchNorm : public QYOp {
 public:
  explicit BaseFusedBatchNorm(const tensorflow::NodeDef& node) : QYOp(node) {
    setFailContext(node.name());  // failures here name the node too
    getAttr("data_format", &data_format_);
    getAttr("epsilon", &epsilon_);
    getAttr("is_training", &is_training_);
    // A missing attribute counts as 1, the one value accepted.
    if (!tryAttr("exponential_avg_factor", &exponential_avg_factor_).ok())
      exponential_avg_factor_ = 1.f;
    QYTF_CHECK(exponential_avg_factor_ == 1.f);
    // The layers below are told 4 dims.
    QYTF_REFUSE_UNLESS(data_format_ == "NHWC" || data_format_ == "NCHW")
        << "data format " << data_format_;
  }

  std::unordered_map<std::string, tensorflow::AttrValue> getExtraAttrs() const override {
    std::unordered_map<std::string, tensorflow::AttrValue> m = {
        {"exponential_avg_factor", genAttr(exponential_avg_factor_)}};
    // An NCHW node is presented as NHWC, so adjustInput and adjustOutput must transpose tensor 0
    // to match. The other inputs are per-channel vectors, which have no layout to convert.
    if (data_format_ != "NHWC") m["data_format"] = genAttr(std::string("NHWC"));
    return m;
  }
  const tensorflow::Tensor* adjustInput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNCHW2NHWC(t) : t;
  }
  const tensorflow::Tensor* adjustOutput(const tensorflow::Tensor* t, int i) const override {
    return data_format_ == "NCHW" && i == 0 ? convertNHWC2NCHW(t) : t;
  }

  std::vector<int> addLayerInternal(void* handle) override {
    // These two are true just for constant inputs, so a computed scale or offset always gets its
    // arithmetic.
    const bool scale_all_one = constantAll(1, 1.f);
    const bool offset_all_zero = constantAll(2, 0.f);
    std::vector<int> s = IN_SHAPE(0);
    QYTF_REFUSE_UNLESS(s.size() == 4) << "4-D data expected";
    const bool nhwc = data_format_ == "NHWC";
    const std::string itrans = desc("itrans"), otrans = desc("otrans");
    if (nhwc) {
      addInputToChannelsFirst(handle, 0, s);
      // From here on s is channels-first for both formats: NHWC {8, 32, 32, 3} becomes {8, 3, 32,
      // 32} and c is 3.
      s = channelsFirst(s);
    }
    const int c = s[1];
    const std::string x = nhwc ? itrans : getInputName(0);
    // For NHWC data the last layer writes otrans, which the closing transpose turns into the
    // node's output; NCHW data goes straight to the output name.
    const std::string final_name = nhwc ? otrans : getOutputName(0);
    // With scale 1 and offset 0 the affine step emits nothing, so the normalising step must itself
    // write the final tensor. Otherwise it writes an intermediate one.
    const std::string norm = scale_all_one && offset_all_zero ? final_name : desc("batchnorm");
    const int cs[4] = {1, c, 1, 1};
    // In training the statistics come from the batch itself and inputs 3 and 4 are not read. The
    // chain computes (x - mean) * 1/sqrt(var + epsilon). A channel holding 1 and 3 has mean 2 and
    // variance 1, which gives about -1 and 1.
    if (is_training_) {
      const std::string mean = desc("mean"), sub = desc("sub"), sqr = desc("sqr"),
                        var = desc("var"), vareps = desc("var+eps"), rstd = desc("1/stdvar");
      const int axes[3] = {0, 2, 3};
      // The reduced axes are kept with size 1, so the result has the shape cs and broadcasts
      // against x.
      add_reduce_full_layer(handle, x.c_str(), mean.c_str(), s.data(), 4, axes, 3, bn::kMean, 1);
      add_binary_layer_v2(handle, x.c_str(), s.data(), 4, 0, nullptr, mean.c_str(), cs, 4, 0,
                          nullptr, sub.c_str(), bn::kSub);
      add_active_layer(handle, s.data(), 4, sub.c_str(), s.data(), 4, sqr.c_str(), bn::kSquare);
      add_reduce_full_layer(handle, sqr.c_str(), var.c_str(), s.data(), 4, axes, 3, bn::kMean, 1);
      // Epsilon goes in before the reciprocal root; a channel of equal values has variance 0 and
      // would otherwise divide by zero.
      add_const_binary_layer(handle, var.c_str(), cs, 4, vareps.c_str(), epsilon_, bn::kAdd, 0);
      add_active_layer(handle, cs, 4, vareps.c_str(), cs, 4, rstd.c_str(), bn::kRsqrt);
      add_binary_layer_v2(handle, sub.c_str(), s.data(), 4, 0, nullptr, rstd.c_str(), cs, 4, 0,
                          nullptr, norm.c_str(), bn::kMul);
    } else if (IS_CONST(3) && IS_CONST(4)) {
      const std::vector<float> mean = convertFloatFlat(getInputTensor(3));
      const std::vector<float> var = convertFloatFlat(getInputTensor(4));
      // The layer call takes bare pointers without a length, so both vectors must hold exactly c
      // values.
      QYTF_REFUSE_UNLESS(static_cast<int>(mean.size()) == c && static_cast<int>(var.size()) == c)
          << "mean and variance of " << c << " channels expected";
      add_batchnorm_layer(handle, s.data(), 4, x.c_str(), s.data(), 4, norm.c_str(), name().c_str(),
                          mean.data(), var.data(), 1.f, epsilon_, 0, 1);
    } else {
      // At most one of the two is constant here. It has to be emitted as a tensor because the
      // layers below refer to it by name.
      if (IS_CONST(3)) addConstantTensor(handle, 3);
      if (IS_CONST(4)) addConstantTensor(handle, 4);
      std::vector<int> ms = IN_SHAPE(3), vs = IN_SHAPE(4);
      QYTF_REFUSE_UNLESS(ms.size() == 1 && vs.size() == 1) << "vector mean and variance expected";
      const std::string emean = desc("expand_mean"), sub = desc("sub"), vareps = desc("var+eps"),
                        rstd = desc("1/stdvar"), evar = desc("expand_var");
      // Broadcasting aligns shapes from the right, so a plain {3} would meet the width of {8, 3,
      // 32, 32}. The two trailing axes make it {3, 1, 1}, which meets the channels.
      add_expand_ndims_layer(handle, getInputName(3).c_str(), ms.data(), 1, nullptr, 1, 2,
                             emean.c_str());
      const int m3[3] = {ms[0], 1, 1};
      add_binary_layer_v2(handle, x.c_str(), s.data(), 4, 0, nullptr, emean.c_str(), m3, 3, 0,
                          nullptr, sub.c_str(), bn::kSub);
      // Epsilon and the reciprocal root are applied while the variance is still a vector; just the
      // result is expanded.
      add_const_binary_layer(handle, getInputName(4).c_str(), vs.data(), 1, vareps.c_str(),
                             epsilon_, bn::kAdd, 0);
      add_active_layer(handle, vs.data(), 1, vareps.c_str(), vs.data(), 1, rstd.c_str(),
                       bn::kRsqrt);
      add_expand_ndims_layer(handle, rstd.c_str(), vs.data(), 1, nullptr, 1, 2, evar.c_str());
      const int v3[3] = {vs[0], 1, 1};
      add_binary_layer_v2(handle, sub.c_str(), s.data(), 4, 0, nullptr, evar.c_str(), v3, 3, 0,
                          nullptr, norm.c_str(), bn::kMul);
    }
    if (IS_CONST(1) && IS_CONST(2)) {
      const std::vector<float> scale = convertFloatFlat(getInputTensor(1));
      const std::vector<float> offset = convertFloatFlat(getInputTensor(2));
      // One scale layer covers scale and offset together. An all-zero offset is passed as null
      // with its flag at 0.
      if (!scale_all_one) {
        const int* shapes[1] = {s.data()};
        const int dims[1] = {4};
        const char* names[1] = {norm.c_str()};
        add_scale_layer(handle, 1, shapes, dims, names, s.data(), 4, final_name.c_str(),
                        name().c_str(), scale.data(), offset_all_zero ? nullptr : offset.data(), 1,
                        1, offset_all_zero ? 0 : 1);
      } else if (!offset_all_zero) {
        add_biasadd_layer(handle, s.data(), 4, norm.c_str(), s.data(), 4, final_name.c_str(),
                          name().c_str(), c, offset.data(), false);
      }
    } else {
      // One computed input is enough to land here; the constant one, if there is one, becomes a
      // tensor so that both follow the same path.
      if (IS_CONST(1)) addConstantTensor(handle, 1);
      if (IS_CONST(2)) addConstantTensor(handle, 2);
      std::vector<int> ks = IN_SHAPE(1), bs = IN_SHAPE(2);
      QYTF_REFUSE_UNLESS(ks.size() == 1 && bs.size() == 1) << "vector scale and offset expected";
      const std::string escale = desc("expand_scale"), scaled = desc("scale"),
                        ebias = desc("expand_bias");
      add_expand_ndims_layer(handle, getInputName(1).c_str(), ks.data(), 1, nullptr, 1, 2,
                             escale.c_str());
      const int k3[3] = {ks[0], 1, 1};
      // The scale is multiplied in before the offset is added, and both are expanded to {c, 1, 1}
      // for the same alignment as the mean.
      add_binary_layer_v2(handle, norm.c_str(), s.data(), 4, 0, nullptr, escale.c_str(), k3, 3, 0,
                          nullptr, scaled.c_str(), bn::kMul);
      add_expand_ndims_layer(handle, getInputName(2).c_str(), bs.data(), 1, nullptr, 1, 2,
                             ebias.c_str());
      const int b3[3] = {bs[0], 1, 1};
      add_binary_layer_v2(handle, scaled.c_str(), s.data(), 4, 0, nullptr, ebias.c_str(), b3, 3, 0,
                          nullptr, final_name.c_str(), bn::kAdd);
    }
    if (nhwc) addResultToChannelsLast(handle, s);
    return {kValueFlag};
  }

 private:
  // Returns false for an input that is not constant, without touching its tensor.
  bool constantAll(int i, float value) const {
    if (!IS_CONST(i)) return false;
    const std::vector<float> v = convertFloatFlat(getInputTensor(i));
    return allSame<float>(v.data(), getInputShape(i).num_elements(), value);
  }

  std::string data_format_;
  float epsilon_ = 0.f;
  bool is_training_ = false;
  float exponential_avg_factor_ = 1.f;
};

QYTF_REGISTER(FusedBatchNorm, BaseFusedBatchNorm);
QYTF_REGISTER(FusedBatchNormV3, BaseFusedBatchNorm);

}  // namespace qy
