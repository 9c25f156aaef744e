// Whether a jmodel's text is the 8-bit one calibrator writes: its layers
// carry the dequantising multipliers or 8-bit inputs no float jmodel has.
// Header only: the programs that read jmodels link libjfw, the others not.
#ifndef QY_TOOLS_COMMON_JMODEL_KIND_H_
#define QY_TOOLS_COMMON_JMODEL_KIND_H_

#include <string>

#include "jfw/io.hpp"
#include "jfw/jfw.pb.h"

namespace qy {

// The name of the first layer of `prototxt` that has its 8-bit scales, or
// "" (also when the file cannot be read: its reader names that).
inline std::string eight_bit_layer(const std::string& prototxt) {
  jfw::NetParameter net;
  if (!jfw::ReadProtoFromTextFile(prototxt, &net)) return "";
  for (const jfw::LayerParameter& layer : net.layer()) {
    bool eight_bit = layer.scaleconvertbacktofloat_input_mul_size() > 0 ||
                     layer.scaleconvertbacktofloat_output_mul_size() > 0;
    for (const int dtype : layer.input_param().dtype())
      eight_bit = eight_bit || dtype == jfw::BlobProto::INT8 || dtype == jfw::BlobProto::UINT8;
    if (eight_bit) return layer.name();
  }
  return "";
}

}  // namespace qy

#endif  // QY_TOOLS_COMMON_JMODEL_KIND_H_
