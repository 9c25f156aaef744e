// Random convolution parameters, the convolution output shape and stored
// blobs, for the converters' generated test layers.
#pragma once

#include <vector>

#include "jfw/layers.hpp"
#include "qynetu/model_edit.h"

namespace qynetu {

// A random 2-D (or 3-D) convolution of groups 1 for `input_shape`, drawn
// with rand(); an output of 2^31 or more elements draws another OC.
void gen_random_conv_parameter(jfw::ConvolutionParameter* param,
                               const std::vector<int>& input_shape, bool is_3d, bool per_channel);
// (N, num_output, H', W') or (N, num_output, T', H', W'); pads lead then trail.
std::vector<int> get_conv_output_shape(const jfw::ConvolutionParameter* param,
                                       const std::vector<int>& input_shape);

}  // namespace qynetu
