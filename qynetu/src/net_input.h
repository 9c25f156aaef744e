// Collection of a network's input blobs (the tops of its Input layers).
#pragma once

#include <vector>

#include "jfw/net.hpp"

namespace qynetu {

std::vector<jfw::Blob<float>*> s_get_net_inputs(const jfw::Net<float>* net);

}  // namespace qynetu
