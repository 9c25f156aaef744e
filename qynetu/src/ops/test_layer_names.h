// The frame of generated test layers (names, bottoms), one piece of code
// for the converters that draw such layers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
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

// The caller's own stops on the bottoms it was given: the count of types,
// a type not INT8 or UINT8, the count of blob types, a blob type not a
// neuron, data given.
struct NeuronBottomSites {
  Stop dtype_count;
  Stop dtype;
  Stop type_count;
  Stop type;
  Stop data_empty;
};

// Checks the `num_bottoms` bottoms' given types (8-bit neurons), or draws
// INT8 or UINT8 for each; no data.
void take_checked_8bit_neuron_bottoms(size_t num_bottoms,
                                      std::vector<jfw::blob_data_type>& bottom_dtypes,
                                      std::vector<jfw::blob_type>& bottom_types,
                                      std::vector<std::shared_ptr<float>>& bottom_data,
                                      const NeuronBottomSites& at);

// The same for one bottom: its given type (INT8 or UINT8) and blob type
// (a neuron) are checked, or drawn; no data.
void take_one_8bit_neuron_bottom(std::vector<jfw::blob_data_type>& bottom_dtypes,
                                 std::vector<jfw::blob_type>& bottom_types,
                                 std::vector<std::shared_ptr<float>>& bottom_data,
                                 const NeuronBottomSites& at);

}  // namespace qynetu
