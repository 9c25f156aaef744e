// Field reads of a firmware message's parameter record at byte offsets, in
// the handlers' own notation: q u64, i i32, f f32, h u16, c signed byte, dt
// a converted data type. The message buffer is zero-filled, so a field past
// the payload reads as 0.
#ifndef FW_RECORD_READER_H_
#define FW_RECORD_READER_H_

#include <stdint.h>
#include <string.h>

#include "tpu_utils.h"

#ifdef __cplusplus
// Local arrays built from a record: shapes, axes, kernel sizes.
struct FwInts8 {
  int32_t v[8];
};
struct FwInts4 {
  int32_t v[4];
};

class FwRecord {
 public:
  explicit FwRecord(const void* p) : p_(static_cast<const uint8_t*>(p)) {}
  uint64_t q(int o) const { return get<uint64_t>(o); }
  int32_t i(int o) const { return get<int32_t>(o); }
  float f(int o) const { return get<float>(o); }
  uint16_t h(int o) const { return get<uint16_t>(o); }
  int8_t c(int o) const { return get<int8_t>(o); }
  data_type_t dt(int o) const { return tpu_type_convert(i(o)); }
  ROUND_MODE rm(int o) const { return tpu_round_mode_convert(i(o)); }
  int eq1(int o) const { return i(o) == 1 ? 1 : 0; }
  int nz(int o) const { return i(o) != 0 ? 1 : 0; }
  const uint8_t* at(int o) const { return p_ + o; }
  // L8/x(o, n): eight slots set to x, then the first n copied from byte o
  // (none when n <= 0); the caller has checked n <= 8.
  FwInts8 l8(int o, int n, int32_t preset) const {
    FwInts8 a;
    for (int32_t& e : a.v) e = preset;
    ints(o, n, a.v);
    return a;
  }
  // L8(o) and L4(o): eight or four i32 from byte o.
  FwInts8 l8(int o) const { return l8(o, 8, 0); }
  FwInts4 l4(int o) const {
    FwInts4 a;
    ints(o, 4, a.v);
    return a;
  }
  // Copies n i32 from byte o into dst.
  void ints(int o, int n, int32_t* dst) const {
    if (n > 0) memcpy(dst, p_ + o, 4u * static_cast<unsigned>(n));
  }

 private:
  template <typename T>
  T get(int o) const {
    T v;
    memcpy(&v, p_ + o, sizeof(T));
    return v;
  }
  const uint8_t* p_;
};
#endif

#endif  // FW_RECORD_READER_H_
