// The frame of the generated test layers with one 8-bit neuron bottom and
// one top (the normalisations and the bias).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jfw/jfw.pb.h"
#include "jfw/blob.hpp"

namespace qynetu {

// Clears `layer_param` for the TEST phase as a layer of `type`, names its
// bottom and top (the given names, else `type` + "_input_"/"_output_" and
// the incremented `counter`) and the layer, and checks or draws the
// bottom's shape (rank 4), its INT8 or UINT8 type and its neuron blob type;
// no blobs. Returns the channel count (dimension 1).
int begin_int8_one_bottom_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                                     int& counter, std::vector<std::vector<int>>& bottom_shapes,
                                     std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     std::vector<jfw::blob_type>& bottom_types,
                                     std::vector<std::shared_ptr<float>>& bottom_data,
                                     const std::string* layer_name,
                                     const std::vector<std::string>* bottom_names,
                                     const std::vector<std::string>* top_names, bool fast);

// "bottom[0]: shape=[n,c,h,w],<type>" of a generated layer's bottom.
std::string bottom0_brief(const jfw::LayerParameter& layer_param,
                          const std::vector<std::vector<int>>& bottom_shapes,
                          const std::vector<jfw::blob_data_type>& bottom_dtypes);

}  // namespace qynetu
