// Parameter blocks of the host CPU layers of the random-number converters
// (kinds 28 and 42), little-endian and packed as the host library reads them.
#ifndef QYNETT_OPS_RANDOM_PARAMS_H_
#define QYNETT_OPS_RANDOM_PARAMS_H_

#include <cstddef>
#include <cstdint>

namespace qy {

struct cpu_random_uniform_param {
  int32_t rank;
  int32_t shape[8];
  float low;
  float high;
  int32_t pad;
  int64_t seed;
};
static_assert(sizeof(cpu_random_uniform_param) == 56, "56-byte block");
static_assert(offsetof(cpu_random_uniform_param, low) == 36, "low at 36");
static_assert(offsetof(cpu_random_uniform_param, seed) == 48, "seed at 48");

struct cpu_random_uniform_int_param {
  int32_t rank;
  int32_t shape[8];
  int32_t pad;
  int64_t seed;
};
static_assert(sizeof(cpu_random_uniform_int_param) == 48, "48-byte block");
static_assert(offsetof(cpu_random_uniform_int_param, seed) == 40, "seed at 40");

}  // namespace qy

#endif  // QYNETT_OPS_RANDOM_PARAMS_H_
