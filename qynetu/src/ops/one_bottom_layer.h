// What the converters of one-bottom layers with per-channel blobs share
// (the normalisations and the bias): their checks and test-layer frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "jfw/blob.hpp"
#include "jfw/common.hpp"
#include "jfw/jfw.pb.h"
#include "qynetu/base_op.h"
#include "stop_sites.h"

namespace qynetu {

void check_bottom_and_top(BaseOp& op, const Blobs& bottoms, const Blobs& tops);

// Stops unless the op's layer is of class L and has a bottom with a channel
// axis and a top.
template <typename L>
void check_one_bottom_layer(BaseOp& op, const Blobs& bottoms, const Blobs& tops) {
  const auto* p = dynamic_cast<const L*>(op.layer().get());
  QYNETU_CHECK(Stop::one_bottom_layer_p, p) << "dynamic_cast fail";
  check_bottom_and_top(op, bottoms, tops);
}

// Blob i of the op's layer, one value of `dtype` per channel, or stop.
const jfw::Blob<float>& channel_blob(BaseOp& op, size_t i, jfw::blob_data_type dtype,
                                     int64_t channels);

// The per-channel shift bytes of rshift_per_layer, at least one a channel
// (the core reads one a channel), or stop.
const std::string& channel_shifts(BaseOp& op, const std::string& bytes, int channels);

// The biases of an 8-bit scale-and-bias as the core's 8-bit SCALE needs
// them to give the layer's codes. Both shift each 16-bit sum right by its
// signed byte (a negative one left), the layer rounding halves up, the SCALE
// rounding down: half of each right shift's unit is added to the bias.
// Where the 16-bit sum saturates, a right shift up to 8 still saturates the
// 8-bit top either way. The SCALE's left shift wraps where the layer's
// saturates, so a left shift is kept only where the largest sum (from the
// multiplier `scale`, 128 when it is data, and the input's sign) fits INT16
// after it. Other shifts, or a bias the half carries past INT16, stop
// naming the element.
struct ChipScaleShifts {
  std::vector<int16_t> bias;
};
ChipScaleShifts chip_scale_shifts(BaseOp& op, const std::string& shifts, const int16_t* bias,
                                  const signed char* scale, bool input_signed, int64_t count);

// Adds the op's 8-bit per-channel multiply, add and shift (bottom 0 to
// top 0) as the core's 8-bit SCALE, with the biases above; the SCALE
// writes signed values, so an unsigned top stops naming the layer.
void add_channel_scale_fix8b(BaseOp& op, void* handle, const Blobs& bottoms, const Blobs& tops,
                             const jfw::Blob<float>& mul, const jfw::Blob<float>& add,
                             const std::string& shifts);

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
