// Building unified-model messages in memory: stored blobs of a layer and
// the constant layers that the single-operator test puts around a layer.
#pragma once

#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/jfw.pb.h"

namespace qynetu {

// Appends one stored blob of `shape` and `dtype` to the layer: the values
// at `data` (count x the type's width bytes), or seeded random values of
// the type's range when `data` is null. FP16 and unknown types are fatal.
void append_one_blob_to_a_layer(jfw::LayerParameter& layer, std::vector<int> shape,
                                jfw::blob_data_type dtype, int rshift_num, void* data);

// Appends a Coeff layer that produces `top_name`, one constant blob of
// `shape` and `dtype` (values as for append_one_blob_to_a_layer).
void append_one_coeff_layer(jfw::NetParameter* net, const std::string& name, int id,
                            const std::string& top_name, const std::vector<int>& shape,
                            jfw::blob_data_type dtype, void* data);

}  // namespace qynetu
