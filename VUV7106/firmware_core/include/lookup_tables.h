// The constant tables of the special-function kernels in a node chip's
// static memory: their byte offsets and entry counts, shared by the writer
// at firmware start-up and by the kernels that broadcast them into lanes.
#ifndef LOOKUP_TABLES_H_
#define LOOKUP_TABLES_H_

#include <stdint.h>

enum {
  LUT_EXP_TABLE_OFFSET = 0,  // e^(i - 103), i = 0 .. 191
  LUT_EXP_TABLE_LEN = 192,
  LUT_EXP_COEFF_OFFSET = 1024,  // 1/k!
  LUT_EXP_COEFF_LEN = 32,
  LUT_LOG_COEFF_OFFSET = 1152,  // 0, then (-1)^(k+1)/k
  LUT_LOG_COEFF_LEN = 64,
  LUT_ERF_COEFF_OFFSET = 1408,  // P(t) of erfc(z) ~ t exp(-z^2 + P(t))
  LUT_ERF_COEFF_LEN = 10,
  LUT_INDEX_OFFSET = 1472,  // the u32 values 0 .. 63
  LUT_INDEX_LEN = 64,
  LUT_SIN_COEFF_OFFSET = 1728,  // sin(2 pi t)/t in powers of t^2
  LUT_SIN_COEFF_LEN = 32,
  LUT_COS_COEFF_OFFSET = 1856,  // cos(2 pi t) in powers of t^2
  LUT_COS_COEFF_LEN = 32,
  LUT_ARCSIN_COEFF_OFFSET = 1984,  // asin(s)/s in powers of s^2
  LUT_ARCSIN_COEFF_LEN = 64,
  LUT_TAN_COEFF_OFFSET = 2240,  // tan(pi u)/u in powers of u^2
  LUT_TAN_COEFF_LEN = 32,
  LUT_END = 2368,
};

// load_lookup_tables(), which writes every table into the static memory of
// the calling thread's current node chip, is one of the backend's entries.
#include "backend_7104x_api.h"

#endif  // LOOKUP_TABLES_H_
