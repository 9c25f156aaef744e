/*
 * Checks one-bottom layers, turns an 8-bit multiply, add and shift per channel into the core's
 * SCALE, and builds the common part of their test layers. For a deploy, the bottom and top are
 * checked first, then the blobs and shift bytes, and add_channel_scale_fix8b has chip_scale_shifts
 * rework the biases before it calls the core. Nothing is kept between calls; the test counter
 * belongs to the caller. Input that can't be converted exactly stops with the layer's name and
 * type.
 */
#include "one_bottom_layer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "interface/qycompiler_if_fix8b.h"
#include "jfw/common.hpp"
#include "qynetu/utils.h"
#include "stop_sites.h"
#include "test_layer_names.h"

namespace qynetu {

namespace {

std::string where(BaseOp& op) { return "layer '" + op.name() + "' (" + op.type() + "): "; }

}  // namespace

// Blobs and names are separate lists, and converters index the first entry of both, so all four
// are checked. This has to precede the rank test, which reads bottoms[0].
void check_bottom_and_top(BaseOp& op, const Blobs& bottoms, const Blobs& tops) {
  const jfw::LayerParameter& lp = op.layer()->layer_param();
  QYNETU_REFUSE_UNLESS(!bottoms.empty() && !tops.empty() && lp.bottom_size() >= 1 &&
                       lp.top_size() >= 1)
      << where(op) << "no bottom or no top";
  QYNETU_REFUSE_UNLESS(bottoms[0]->num_axes() >= 2) << where(op) << "the input has no channel axis";
}

// The index is checked before the blob is touched. The count must match exactly, unlike the shift
// bytes, where extra ones pass. The result refers to the layer's own blob and lives no longer than
// it.
const jfw::Blob<float>& channel_blob(BaseOp& op, size_t i, jfw::blob_data_type dtype,
                                     int64_t channels) {
  const auto& blobs = op.layer()->blobs();
  QYNETU_REFUSE_UNLESS(blobs.size() > i) << where(op) << "no blob " << i;
  const jfw::Blob<float>& b = *blobs[i];
  QYNETU_REFUSE_UNLESS(b.get_blob_dtype() == dtype && b.count() == channels)
      << where(op) << "blob " << i << " holds " << b.count() << " values of type "
      << b.get_blob_dtype() << " where " << channels << " of type " << dtype << " are needed";
  return b;
}

// Hands back the very string it was given, so the argument must outlive the result.
const std::string& channel_shifts(BaseOp& op, const std::string& bytes, int channels) {
  QYNETU_REFUSE_UNLESS(static_cast<int>(bytes.size()) >= channels)
      << where(op) << "rshift_per_layer holds " << bytes.size() << " bytes for " << channels
      << " channels";
  return bytes;
}

// For a right shift of 3 the unit is 8 and half of it is 4. A product of 20 with bias 0 should
// give 2.5 rounded up to 3; the SCALE alone gives 20 >> 3 = 2, but with bias 4 it gives 24 >> 3 =
// 3.
ChipScaleShifts chip_scale_shifts(BaseOp& op, const std::string& shifts, const int16_t* bias,
                                  const signed char* scale, bool input_signed, int64_t count) {
  QYNETU_REFUSE_UNLESS(static_cast<int64_t>(shifts.size()) >= count)
      << where(op) << "rshift_per_layer holds " << shifts.size() << " bytes for " << count
      << " elements";
  ChipScaleShifts out;
  out.bias.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    // Plain char may be unsigned on some platforms; the cast makes byte 0xFF read as -1, a left
    // shift by one, everywhere.
    const int r = static_cast<signed char>(shifts[i]);
    const int64_t b = bias ? bias[i] : 0;
    QYNETU_REFUSE_UNLESS(r <= 8)
        << where(op) << "right shift " << r << " of element " << i
        << ": the chip's 8-bit scale keeps the layer's half-up rounding up to 8";
    if (r < 0) {
      // The largest sum the element can reach, shifted, must fit INT16.
      const int64_t m = scale ? std::abs(int64_t(scale[i])) : 128;
      // Signed input, multiplier 100 and bias 200 reach 128 * 100 + 200 = 13000. Shifted left by 1
      // that is 26000 and fits INT16; by 2 it is 52000 and stops. The -r < 16 test comes first so
      // that the shift below stays within 64 bits.
      const int64_t reach = (input_signed ? 128 : 255) * m + std::abs(b);
      QYNETU_REFUSE_UNLESS(-r < 16 && (reach << -r) <= INT16_MAX)
          << where(op) << "left shift " << -r << " of element " << i
          << ": sums up to " << reach << " would wrap the chip's 16-bit shift";
    }
    // Zero for no shift or a left shift, where nothing is rounded off and the bias passes
    // unchanged.
    const int64_t half = r > 0 ? int64_t(1) << (r - 1) : 0;
    // Only the upper end needs a test: the half is never negative, so a 16-bit bias can't fall
    // below the range.
    QYNETU_REFUSE_UNLESS(b + half <= INT16_MAX)
        << where(op) << "bias " << b << " of element " << i << " with half of right shift " << r
        << " passes INT16";
    out.bias[i] = static_cast<int16_t>(b + half);
  }
  return out;
}

// Expects `mul` as INT8 and `add` as INT16 with one value per channel, which channel_blob ensures;
// only the length of the shifts is checked from here.
void add_channel_scale_fix8b(BaseOp& op, void* handle, const Blobs& bottoms, const Blobs& tops,
                             const jfw::Blob<float>& mul, const jfw::Blob<float>& add,
                             const std::string& shifts) {
  QYNETU_REFUSE_UNLESS(tops[0]->fixed_sign_type() == 1)
      << where(op) << "an unsigned top: the chip's 8-bit scale writes signed values";
  const int c = bottoms[0]->channels();
  const bool in_signed = bottoms[0]->fixed_sign_type() == 1;
  const ChipScaleShifts chip =
      chip_scale_shifts(op, shifts, add.cpu_int16_data(), mul.cpu_int8_data(), in_signed, c);
  const jfw::LayerParameter& lp = op.layer()->layer_param();
  const std::vector<int> in = bottoms[0]->shape(), out = tops[0]->shape();
  // The core call takes lists of inputs, hence these arrays of length one.
  const int* in_shapes[] = {in.data()};
  const int in_dims[] = {static_cast<int>(in.size())};
  const char* in_names[] = {lp.bottom(0).c_str()};
  add_scale_layer_fix8b_v2(handle, 1, in_shapes, in_dims, in_names, out.data(),
                           static_cast<int>(out.size()), lp.top(0).c_str(), lp.name().c_str(),
                           mul.cpu_int8_data(), chip.bias.data(), 1, 1, in_signed ? 1 : 0, 1,
                           shifts.data(), 0);
}

// The names are set first because later refusals quote layer_param.name(). A shape passed in is
// kept; one is drawn only when the list is empty.
int begin_int8_one_bottom_test_layer(jfw::LayerParameter& layer_param, const std::string& type,
                                     int& counter, std::vector<std::vector<int>>& bottom_shapes,
                                     std::vector<jfw::blob_data_type>& bottom_dtypes,
                                     std::vector<jfw::blob_type>& bottom_types,
                                     std::vector<std::shared_ptr<float>>& bottom_data,
                                     const std::string* layer_name,
                                     const std::vector<std::string>* bottom_names,
                                     const std::vector<std::string>* top_names, bool fast) {
  begin_test_layer_names(layer_param, type, counter, layer_name, bottom_names, top_names,
                         {Stop::one_bottom_layer_bottom_names_size_eq_1,
                          "bottom_names->size() == 1", Stop::one_bottom_layer_top_names_size_eq_1});
  if (!bottom_shapes.empty()) {
    QYNETU_CHECK_TEXT(Stop::one_bottom_layer_bottom_shapes_size_eq_1, bottom_shapes.size() == 1,
                      "bottom_shapes.size() == 1");
  } else {
    bottom_shapes.push_back(
        gen_random_shape(4, 4, fast ? 8 : 32, fast ? 8 : 256, fast ? 8 : 4096, 2147483647u));
  }
  // A drawn shape has rank 4, but a given one may be shorter, and dimension 1 is the return value.
  QYNETU_REFUSE_UNLESS(bottom_shapes[0].size() >= 2)
      << "layer '" << layer_param.name() << "' (" << type << "): the bottom has no channel axis";
  take_one_8bit_neuron_bottom(
      bottom_dtypes, bottom_types, bottom_data,
      {Stop::one_bottom_layer_bottom_dtypes_size_eq_1,
       Stop::one_bottom_layer_bottom_dtypes_0_eq_dtype,
       Stop::one_bottom_layer_bottom_types_size_eq_1, Stop::one_bottom_layer_bottom_types_0_eq_blob,
       Stop::one_bottom_layer_bottom_data_empty});
  // Leaves the caller to append its blobs from index 0, the numbering channel_blob uses.
  layer_param.clear_blobs();
  return bottom_shapes[0][1];
}

std::string bottom0_brief(const jfw::LayerParameter& layer_param,
                          const std::vector<std::vector<int>>& bottom_shapes,
                          const std::vector<jfw::blob_data_type>& bottom_dtypes) {
  QYNETU_REFUSE_UNLESS(!bottom_shapes.empty() && !bottom_dtypes.empty())
      << "layer '" << layer_param.name() << "' (" << layer_param.type()
      << "): no bottom shape or type";
  return "bottom[0]: shape=" + get_shape_string(bottom_shapes[0], "[", "]") + "," +
         get_dtype_string(bottom_dtypes[0]);
}

}  // namespace qynetu
