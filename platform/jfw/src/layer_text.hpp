// How the layers' fatal lines name a layer: "layer '<name>' (<type>)", led
// by the file being loaded while a network is read.
#pragma once

#include <string>
#include <vector>

#include "jfw/common.hpp"
#include "jfw/jfw.pb.h"

namespace jfw {

inline std::string where(const LayerParameter& p) { return describe_layer(p.name(), p.type()); }

// A shape as "[d0,d1,...]".
inline std::string dims(const std::vector<int>& s) {
  std::string t = "[";
  for (size_t i = 0; i < s.size(); ++i) t += (i ? "," : "") + std::to_string(s[i]);
  return t + "]";
}

}  // namespace jfw
