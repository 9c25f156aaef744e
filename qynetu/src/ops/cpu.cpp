// CPU layers: an operator of the host CPU-operator library, its kind and
// parameter block handed to the core unread, with the output shapes the
// library gives for the bottoms.
#include <glog/logging.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "interface/qycompiler_if_fix8b.h"
#include "interface/qycompiler_if_shape.h"
#include "jfw/common.hpp"
#include "jfw/layers.hpp"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

// Converts a layer that runs on the host. Both entry points follow the same order: check the type,
// prepare the lists, fill the data types, call the core, release the block. The lists are members
// because the core call takes raw arrays of pointers, and whatever they point to has to outlive
// prepare. They are rebuilt for each conversion.
class CPU : public BaseOp {
 public:
  explicit CPU(const std::shared_ptr<jfw::Layer<float>>& layer) : BaseOp(layer) {}

  int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) override;
  int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) override;

 private:
  // This layer's kind and a copy of its block, held for one conversion;
  // the block is released once the core has taken it.
  int32_t op_type_ = 0;
  // Null when the layer has no parameter block; param_size_ is then 0.
  std::unique_ptr<char[]> params_;
  int32_t param_size_ = 0;

  // Per-tensor lists for the core, in bottom and top order.
  std::vector<std::vector<int>> in_shapes_, out_shapes_;
  // These point into in_shapes_ and out_shapes_. Changing either of those after the pointers are
  // taken would leave them dangling.
  std::vector<const int*> in_shape_ptrs_, out_shape_ptrs_;
  std::vector<int> in_dims_, out_dims_, in_dtypes_, out_dtypes_;
  // Borrowed from the name strings in the layer parameter, which must outlive the core call.
  std::vector<const char*> in_names_, out_names_;

  // Only the type is tested; the values themselves are read through param().
  void check() {
    const auto* p = dynamic_cast<jfw::CPULayer<float>*>(layer().get());
    QYNETU_CHECK(Stop::cpu_p, p) << "dynamic_cast fail";
  }
  void prepare(const Blobs& bottoms, const Blobs& tops);
  void release() {
    params_.reset();
    param_size_ = 0;
  }
};

// Fills everything the two core calls share. The data types are left to the callers, as the two
// formats choose them differently.
void CPU::prepare(const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = param();
  const jfw::CPUParameter& p = lp.cpu_param();
  // The loops at the end index the names by blob position, so the counts have to agree first.
  QYNETU_REFUSE_UNLESS(lp.bottom_size() == static_cast<int>(bottoms.size()) &&
                       lp.top_size() == static_cast<int>(tops.size()))
      << "layer '" << name() << "' (CPU): " << lp.bottom_size() << " bottom and " << lp.top_size()
      << " top names for " << bottoms.size() << " bottoms and " << tops.size() << " tops";
  op_type_ = p.op_type();
  const std::string& block = p.params();
  param_size_ = static_cast<int32_t>(block.size());
  // Clearing first makes an empty block give a null pointer instead of the bytes of an earlier
  // conversion.
  params_.reset();
  if (param_size_ > 0) {
    params_.reset(new char[block.size()]);
    std::copy(block.begin(), block.end(), params_.get());
  }
  in_shapes_.clear();
  out_shapes_.clear();
  for (const jfw::Blob<float>* b : bottoms) in_shapes_.push_back(b->shape());
  // The tops' present shapes are only a starting value; the host library gets this list and
  // supplies the shapes sent to the core.
  for (const jfw::Blob<float>* t : tops) out_shapes_.push_back(t->shape());
  const int rc =
      jfw::host_cpu_reshape(lp, op_type_, params_.get(), param_size_, in_shapes_, out_shapes_);
  // A refused kind or record would store a layer the host cannot run.
  QYNETU_REFUSE_UNLESS(rc == 0 && out_shapes_.size() == tops.size())
      << "layer '" << name() << "' (CPU): the host CPU-operator library refuses operator kind "
      << op_type_ << " for these inputs (result " << rc << ")";
  // Pointers are taken only now, after the reshape, since that call may resize the output shapes
  // and move their storage.
  in_shape_ptrs_.clear();
  out_shape_ptrs_.clear();
  in_dims_.clear();
  out_dims_.clear();
  in_names_.clear();
  out_names_.clear();
  for (size_t i = 0; i < bottoms.size(); ++i) {
    // A bottom of shape {1, 3, 8, 8} adds a pointer to those four ints and a rank of 4.
    in_shape_ptrs_.push_back(in_shapes_[i].data());
    in_dims_.push_back(static_cast<int>(in_shapes_[i].size()));
    in_names_.push_back(lp.bottom(static_cast<int>(i)).c_str());
  }
  for (size_t i = 0; i < tops.size(); ++i) {
    out_shape_ptrs_.push_back(out_shapes_[i].data());
    out_dims_.push_back(static_cast<int>(out_shapes_[i].size()));
    out_names_.push_back(lp.top(static_cast<int>(i)).c_str());
  }
}

// Quantised form: every tensor keeps its own data type and comes with a scale, as the host
// operator works on float values.
int CPU::add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::cpu_log_qynetu_add_layer_fix8b_layer)
      << "qynetu: CPU::add_layer_fix8b(): layer-name=" << name();
  check();
  const jfw::LayerParameter& lp = param();
  const int iscales = lp.scaleconvertbacktofloat_input_mul_size();
  const int oscales = lp.scaleconvertbacktofloat_output_mul_size();
  // The core gets the scales as bare arrays without a length of their own, so a missing entry
  // would be read past the end.
  QYNETU_CHECK_TEXT(Stop::cpu_iscales_eq_lt_gt_bottoms, iscales == static_cast<int>(bottoms.size()),
                    "param_iscale.size() == (int)bottom.size()")
      << "Expected input scales: " << bottoms.size() << ", but we got: " << iscales;
  QYNETU_CHECK_TEXT(Stop::cpu_oscales_eq_lt_gt_tops, oscales == static_cast<int>(tops.size()),
                    "param_oscale.size() == (int)top.size()")
      << "Expected output scales: " << tops.size() << ", but we got: " << oscales;
  prepare(bottoms, tops);
  in_dtypes_.clear();
  out_dtypes_.clear();
  for (const jfw::Blob<float>* b : bottoms) in_dtypes_.push_back(b->get_blob_dtype());
  for (const jfw::Blob<float>* t : tops) out_dtypes_.push_back(t->get_blob_dtype());
  // Copied into local vectors, which give the core contiguous arrays that last until the call
  // returns.
  const std::vector<float> in_scales(lp.scaleconvertbacktofloat_input_mul().begin(),
                                     lp.scaleconvertbacktofloat_input_mul().end());
  const std::vector<float> out_scales(lp.scaleconvertbacktofloat_output_mul().begin(),
                                      lp.scaleconvertbacktofloat_output_mul().end());
  add_cpu_layer_fix8b(handle, static_cast<int>(bottoms.size()), in_shape_ptrs_.data(),
                      in_dims_.data(), in_names_.data(), static_cast<int>(tops.size()),
                      out_shape_ptrs_.data(), out_dims_.data(), out_names_.data(),
                      in_dtypes_.data(), out_dtypes_.data(), in_scales.data(), out_scales.data(),
                      op_type_, params_.get(), param_size_);
  release();
  return 0;
}

// Float form: no scales are passed, and the types are mostly fixed here rather than read from the
// blobs.
int CPU::add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops) {
  QYNETU_LOG(INFO, Stop::cpu_log_qynetu_add_layer_fp32_layer)
      << "qynetu: CPU::add_layer_fp32(): layer-name=" << name();
  check();
  prepare(bottoms, tops);
  // Each input is declared 32-bit float, whatever type its blob reports.
  in_dtypes_.assign(bottoms.size(), jfw::DTYPE_FP32);
  out_dtypes_.clear();
  for (const jfw::Blob<float>* t : tops) {
    const jfw::blob_data_type d = t->get_blob_dtype();
    // 32-bit integer outputs, such as indices, keep their type. Any other becomes float, so a top
    // marked 8-bit is declared DTYPE_FP32.
    out_dtypes_.push_back(d == jfw::DTYPE_INT32 || d == jfw::DTYPE_UINT32 ? d : jfw::DTYPE_FP32);
  }
  // The argument order differs from the 8-bit call: names come before shapes here and after the
  // ranks there. The compiler would catch a swap of these two, but not one between two int arrays
  // such as ranks and types.
  add_cpu_layer_v2(handle, static_cast<int>(bottoms.size()), in_names_.data(),
                   in_shape_ptrs_.data(), in_dims_.data(), in_dtypes_.data(),
                   static_cast<int>(tops.size()), out_names_.data(), out_shape_ptrs_.data(),
                   out_dims_.data(), out_dtypes_.data(), op_type_, params_.get(), param_size_);
  release();
  return 0;
}

// Registers the factory under the type string "CPU" during static initialisation; the new
// converter belongs to the caller.
static OpReg qy_register_CPU("CPU", [](const std::shared_ptr<jfw::Layer<float>>& layer) {
  return std::unique_ptr<BaseOp>(new CPU(layer));
});

}  // namespace qynetu
