// Converter base of the unified-model front end: one converter per layer
// type, found by type name in a registry that built-in units and the user
// plug-in "libimpqynetu.so" fill with static registration objects.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "qynetu/qynetu_export.h"

namespace qynetu {

using Blobs = std::vector<jfw::Blob<float>*>;
using RefMap = std::map<std::string, float*>;

// Reference data of the network's tensors (framework-owned buffers) and of
// the tensors the front end inserts (buffers owned by the map, array new).
extern QYNETU_API RefMap g_ref_tops;
extern QYNETU_API RefMap g_ref_internal;

// Frees every buffer of `g_ref_internal` and empties it; also forgets the
// int8-to-float conversions made for the model.
QYNETU_API void clear_internal_refs();

class QYNETU_API BaseOp {
 public:
  explicit BaseOp(const std::shared_ptr<jfw::Layer<float>>& layer) : layer_(layer) {}
  virtual ~BaseOp() {}
  BaseOp(const BaseOp&) = delete;
  BaseOp& operator=(const BaseOp&) = delete;

  virtual bool is_ref_output_needed(bool use_dyn, int opt_level) { return false; }
  virtual int add_layer_fix8b(void* handle, const Blobs& bottoms, const Blobs& tops) = 0;
  virtual int add_layer_fp32(void* handle, const Blobs& bottoms, const Blobs& tops);
  virtual int add_layer_fp16(void* handle, const Blobs& bottoms, const Blobs& tops);
  virtual void gen_test_layer_param(jfw::LayerParameter& layer_param,
                                    std::vector<std::vector<int>>& bottom_shapes,
                                    std::vector<jfw::blob_data_type>& bottom_dtypes,
                                    std::vector<jfw::blob_type>& bottom_types,
                                    std::vector<std::shared_ptr<float>>& bottom_data,
                                    const std::string* layer_name,
                                    const std::vector<std::string>* bottom_names,
                                    const std::vector<std::string>* top_names, bool fast);
  virtual std::string layer_param_brief_info(const jfw::LayerParameter& layer_param,
                                             const std::vector<std::vector<int>>& bottom_shapes,
                                             const std::vector<jfw::blob_data_type>& bottom_dtypes,
                                             const std::vector<jfw::blob_type>& bottom_types);

  std::string name() const { return layer_->layer_param().name(); }
  std::string type() const { return layer_->layer_param().type(); }
  std::string& target() { return target_; }
  void set_target(std::string target) { target_ = std::move(target); }
  const std::shared_ptr<jfw::Layer<float>>& layer() const { return layer_; }

  // The int8/float boundaries of a layer computed in float.
  int forward_with_float(void* handle, const Blobs& bottoms, const Blobs& tops);
  void LayerDeployBottomConvertBackToFloat(void* handle, const Blobs& bottoms, const Blobs& tops,
                                           bool to_fp16);
  void LayerDeployChangeTopName(const Blobs& tops);
  void LayerDeployChangeBottomName(const Blobs& bottoms);
  void LayerDeployTryTopConvertBackToInt8(void* handle, const Blobs& bottoms, const Blobs& tops,
                                          const std::vector<std::string>& names);
  void LayerDeployRestoreBottomName(const Blobs& bottoms, const std::vector<std::string>& names);
  void LayerDeployRestoreTopName(const Blobs& tops, const std::vector<std::string>& names);
  void LayerDeployTryTopConvertToFP32(void* handle, const Blobs& bottoms, const Blobs& tops);

 protected:
  jfw::LayerParameter& param() { return *layer_->mutable_layer_param(); }

 private:
  std::shared_ptr<jfw::Layer<float>> layer_;
  std::string target_ = "QY7104";
};

using OpCreator = std::function<std::unique_ptr<BaseOp>(const std::shared_ptr<jfw::Layer<float>>&)>;

class QYNETU_API OpReg {
 public:
  OpReg(const std::string& name, OpCreator creator);
};

QYNETU_API std::unique_ptr<BaseOp> create_op(const std::shared_ptr<jfw::Layer<float>>& layer);
QYNETU_API std::unique_ptr<BaseOp> create_op_by_name(const std::string& type);
QYNETU_API bool is_op_supported(const std::string& type);
QYNETU_API void list_supported_ops();

// For the converters' generated test layers: the lists handed in must be
// empty; the record is cleared for the TEST phase.
void begin_test_layer(jfw::LayerParameter& layer_param,
                      const std::vector<std::vector<int>>& bottom_shapes,
                      const std::vector<jfw::blob_data_type>& bottom_dtypes,
                      const std::vector<jfw::blob_type>& bottom_types,
                      const std::vector<std::string>* bottom_names);

// A generated layer of `type` with one bottom and one top: cleared for the
// TEST phase; the given names (one each, checked) or "<type>_input_<n>" and
// "<type>_output_<n>" with n from `counter`; named `layer_name` or after its top.
void begin_one_in_one_out_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                                     int& counter, const std::string* layer_name,
                                     const std::vector<std::string>* bottom_names,
                                     const std::vector<std::string>* top_names);

// A generated layer of `type`: cleared for the TEST phase; every given
// bottom name (else one "<type>_input_<n>"), the one given top name
// (checked) or "<type>_output_<n>", n from `counter`; named `layer_name` or
// after its top. Returns the number of bottoms it was given names for (1
// without names).
size_t begin_named_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                              int& counter, const std::string* layer_name,
                              const std::vector<std::string>* bottom_names,
                              const std::vector<std::string>* top_names);

// The neuron bottoms of a generated layer: given dtypes and roles checked
// (one per bottom, the neuron role), missing ones drawn (INT8 when rand()
// is odd); bottom data must be empty and gets one null entry per bottom.
void take_8bit_neuron_bottoms(size_t num_bottoms, std::vector<jfw::blob_data_type>& bottom_dtypes,
                              std::vector<jfw::blob_type>& bottom_types,
                              std::vector<std::shared_ptr<float>>& bottom_data);

// The one bottom of a generated layer: a requested 8-bit type and the
// neuron role are checked, missing ones drawn (int8 when rand() is odd);
// bottom data must be empty and gets one null entry.
void take_one_8bit_neuron_bottom(std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data);

// A generated layer of `type` with bottom "<type>_input" and one top (the
// given name, or "<type>_output"), named `layer_name` or after its top, and
// one neuron bottom of `shape` and `dtype` without data; no blobs.
QYNETU_API void set_one_in_one_out_test_layer(
    jfw::LayerParameter& layer_param, const std::string& type, const std::vector<int>& shape,
    jfw::blob_data_type dtype, const std::string* layer_name,
    const std::vector<std::string>* top_names, std::vector<std::vector<int>>& bottom_shapes,
    std::vector<jfw::blob_data_type>& bottom_dtypes, std::vector<jfw::blob_type>& bottom_types,
    std::vector<std::shared_ptr<float>>& bottom_data);

// The bottoms of a generated layer of `type` that share one shape: the
// given bottom names (else two "<type>_input_<n>", n from `counter`), one top
// (given, or "<type>_output_<n>"), the layer named `layer_name` or after its
// top; given shapes, dtypes (8-bit) and roles (neuron) checked, missing ones
// drawn (one shape of rank 1 to 5, each dtype INT8 or UINT8); one empty data
// entry per bottom. Returns the number of bottoms.
size_t set_same_shape_test_bottoms(jfw::LayerParameter& layer_param, const std::string& type,
                                   int& counter, std::vector<std::vector<int>>& bottom_shapes,
                                   std::vector<jfw::blob_data_type>& bottom_dtypes,
                                   std::vector<jfw::blob_type>& bottom_types,
                                   std::vector<std::shared_ptr<float>>& bottom_data,
                                   const std::string* layer_name,
                                   const std::vector<std::string>* bottom_names,
                                   const std::vector<std::string>* top_names, bool fast);

}  // namespace qynetu
