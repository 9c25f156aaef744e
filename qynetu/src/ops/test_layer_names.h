// The frame a generated test layer of one bottom and one top starts with,
// one piece of code for every converter that draws such a layer.
#pragma once

#include <string>
#include <vector>

#include "jfw/jfw.pb.h"
#include "stop_sites.h"

namespace qynetu {

// The caller's own stops of the frame: bottom names given but not exactly
// one (with the text that check writes there), top names likewise.
struct TestLayerNameSites {
  Stop bottom_names;
  const char* bottom_names_text;
  Stop top_names;
};

// Clears `layer_param` for the TEST phase as a layer of `type`, names its
// bottom and top (the given names, else `type` + "_input_"/"_output_" and
// the incremented `counter`) and the layer (the given name, else its top).
void begin_test_layer_names(jfw::LayerParameter& layer_param, const std::string& type, int& counter,
                            const std::string* layer_name,
                            const std::vector<std::string>* bottom_names,
                            const std::vector<std::string>* top_names,
                            const TestLayerNameSites& at);

}  // namespace qynetu
