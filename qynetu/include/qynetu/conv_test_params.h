// Random convolution parameters, the convolution output shape and stored
// blobs, for the converters' generated test layers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jfw/layers.hpp"
#include "qynetu/model_edit.h"
#include "qynetu/qynetu_export.h"

namespace qynetu {

// A random 2-D (or 3-D) convolution of groups 1 for `input_shape`, drawn
// with rand(); an output of 2^31 or more elements draws another OC.
QYNETU_API void gen_random_conv_parameter(jfw::ConvolutionParameter* param,
                                          const std::vector<int>& input_shape, bool is_3d,
                                          bool per_channel);
// (N, num_output, H', W') or (N, num_output, T', H', W'); pads lead then trail.
QYNETU_API std::vector<int> get_conv_output_shape(const jfw::ConvolutionParameter* param,
                                                  const std::vector<int>& input_shape);

// The random test layer of a convolution ("Convolution") or a transposed one
// ("Deconvolution"): one 8-bit neuron bottom, random weights (and bias).
// `counter` numbers the generated bottom and top names of that kind.
void gen_conv_test_layer(const std::string& type, bool transposed, int& counter,
                         jfw::LayerParameter& layer_param,
                         std::vector<std::vector<int>>& bottom_shapes,
                         std::vector<jfw::blob_data_type>& bottom_dtypes,
                         std::vector<jfw::blob_type>& bottom_types,
                         std::vector<std::shared_ptr<float>>& bottom_data,
                         const std::string* layer_name,
                         const std::vector<std::string>* bottom_names,
                         const std::vector<std::string>* top_names, bool fast);
// "; input: [..],<dtype>; weight: [..],I8; bias_term=..; output: [..]"
std::string conv_test_layer_brief(const jfw::LayerParameter& layer_param,
                                  const std::vector<int>& bottom_shape,
                                  jfw::blob_data_type bottom_dtype,
                                  const std::vector<int>& output_shape);

}  // namespace qynetu
