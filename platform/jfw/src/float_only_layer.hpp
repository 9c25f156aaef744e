// The fixed-point forward of a layer kind that has no 8-bit form: a layer
// reaching it was not marked to compute in float.
#pragma once

#include "jfw/common.hpp"

#define JFW_FLOAT_ONLY_LAYER(T)                                                          \
  template <typename Dtype>                                                              \
  void T<Dtype>::Forward_FixPoint(const Blobs&, const Blobs&) {                          \
    JFW_REFUSE() << describe_layer(this->layer_param_.name(), this->layer_param_.type()) \
                 << ": no 8-bit forward; the layer must be computed in float "           \
                    "(forward_with_float)";                                              \
  }
