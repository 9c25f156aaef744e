// Window arithmetic shared by the convolution and pooling converters:
// TensorFlow's own output size and pads per spatial axis, then the pad check
// that makes the core's floor formula give the same output size.
#ifndef QYNETT_OPS_NN_WINDOW_H_
#define QYNETT_OPS_NN_WINDOW_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/op.h"

namespace qy {

struct Window {
  int64_t out = 0;
  int64_t pad_before = 0;
  int64_t pad_after = 0;
};

// TensorFlow's window of one axis; false when TensorFlow refuses it.
inline bool windowOf(int64_t in, int64_t k, int64_t d, int64_t s, tensorflow::Padding padding,
                     Window* w) {
  return tensorflow::GetWindowedOutputSizeVerboseV2(in, k, d, s, padding, &w->out,
                                                    &w->pad_before, &w->pad_after)
      .ok();
}

// Moves both pads by one until (pads + in - e) / s + 1 equals the window's
// output size. Only called with a non-empty output.
inline void padCheck(int in, int e, int s, Window* w) {
  for (int guard = 0; guard < 4 * (in + e + s); ++guard) {
    const int32_t got =
        (static_cast<int32_t>(w->pad_before + w->pad_after) + in - e) / s + 1;
    if (got == w->out) return;
    if (got < w->out) {
      ++w->pad_before;
      ++w->pad_after;
    } else {
      --w->pad_before;
      --w->pad_after;
    }
  }
  QYTF_FAIL() << "no pads give the window output size " << w->out;
}

// Every one of the count values compares equal to value (no tolerance: a
// NaN never matches, -0.0 matches 0.0; no values match).
template <typename T>
inline bool allSame(const T* values, int64_t count, T value) {
  for (int64_t i = 0; i < count; ++i)
    if (!(values[i] == value)) return false;
  return true;
}

inline std::vector<int32_t> pick(const std::vector<int32_t>& v, std::initializer_list<int> order) {
  std::vector<int32_t> r;
  for (int i : order) r.push_back(v.at(i));
  return r;
}

inline std::vector<int> permuted(const std::vector<int>& v, std::initializer_list<int> order) {
  std::vector<int> r;
  for (int i : order) r.push_back(v.at(i));
  return r;
}

inline tensorflow::Padding paddingOf(const std::string& text) {
  return text == "SAME" ? tensorflow::SAME : tensorflow::VALID;
}

// One window axis of a layer: TensorFlow's computation (`call` is the call
// as the failure line quotes it), the refusal of an empty output, and for
// convolutions the pad check with the extent `extent`.
inline Window windowAxis(int64_t in, int64_t k, int64_t d, int64_t s, tensorflow::Padding padding,
                         int64_t extent, const char* call, bool check_pads = true) {
  Window w;
  if (!windowOf(in, k, d, s, padding, &w)) QYTF_FAIL() << "Check failed: " << call << ".ok() ";
  // An empty window would drive the pads negative.
  QYTF_CHECK(w.out > 0) << "(empty output window: input " << in << ", window " << k
                        << ", stride " << s << ")";
  if (check_pads) padCheck(static_cast<int>(in), static_cast<int>(extent), static_cast<int>(s), &w);
  return w;
}

}  // namespace qy

#endif  // QYNETT_OPS_NN_WINDOW_H_
