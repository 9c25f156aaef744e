// Building unified-model messages in memory: stored blobs of a layer, the
// layers the single-operator test puts around a layer, layer-range
// extraction and the saved model pair.
#pragma once

#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/jfw.pb.h"
#include "jfw/net.hpp"
#include "qynetu/qynetu_export.h"

namespace qynetu {

// Appends one stored blob of `shape` and `dtype` to the layer: the values
// at `data` (count x the type's width bytes), or seeded random values of
// the type's range when `data` is null. FP16 and unknown types are fatal.
QYNETU_API void append_one_blob_to_a_layer(jfw::LayerParameter& layer, std::vector<int> shape,
                                           jfw::blob_data_type dtype, int rshift_num, void* data);

// Appends a Coeff layer that produces `top_name`, one constant blob of
// `shape` and `dtype` (values as for append_one_blob_to_a_layer).
QYNETU_API void append_one_coeff_layer(jfw::NetParameter* net, const std::string& name, int id,
                                       const std::string& top_name, const std::vector<int>& shape,
                                       jfw::blob_data_type dtype, void* data);

// A new network message (the caller owns it) named `name`.
QYNETU_API jfw::NetParameter* create_net_param(const std::string& name);

// Appends an Input layer producing `top_name` of `shape` and `dtype`.
QYNETU_API void append_one_input_layer(jfw::NetParameter* net, const std::string& name, int id,
                                       const std::string& top_name, const std::vector<int>& shape,
                                       jfw::blob_data_type dtype);

// Appends a ConstBinary layer `name` adding 0.1 to the first top of the
// last layer, producing the top `name`.
QYNETU_API void append_dummy_const_binary_layer(jfw::NetParameter* net, const std::string& name);

// Appends the test layer that the converter of `type` generates for the
// first top of the model's last layer (the model is forwarded once in INT8
// mode to learn that blob's shape).
QYNETU_API void append_one_layer(jfw::NetParameter* net, const std::string& type,
                                 const std::string& name, const std::vector<std::string>* top_names,
                                 bool fast);

// Replaces `out` with layers start_idx..stop_idx of `net`, preceded by one
// Input layer per blob the range reads before producing it.
QYNETU_API void extract_layers(const jfw::Net<float>* net, int start_idx, int stop_idx,
                               jfw::NetParameter& out);

// Clears the float scales of every layer (kept out of the binary model).
void remove_sensitive_layer_params(jfw::NetParameter& net);

// Writes the whole model as text to `text_path` and, without the float
// scales, as binary to `binary_path`; `net` is not changed.
QYNETU_API void save_jmodel(const jfw::NetParameter& net, const std::string& text_path,
                            const std::string& binary_path);

// The blob element type of a stored one; FP16 and unknown types are fatal.
QYNETU_API jfw::blob_data_type blob_proto_dtype_to_blob_dtype(jfw::BlobProto_Dtype dtype);

}  // namespace qynetu
