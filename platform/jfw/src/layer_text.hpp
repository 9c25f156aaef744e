// How the layers' fatal lines name a layer: "layer '<name>' (<type>)", led
// by the file being loaded while a network is read.
#pragma once

#include <string>

#include "jfw/common.hpp"
#include "jfw/jfw.pb.h"

namespace jfw {

inline std::string where(const LayerParameter& p) { return describe_layer(p.name(), p.type()); }

}  // namespace jfw
