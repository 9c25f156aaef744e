// Operation codes of the binary layers, as the compiler writes them into the
// layer records and the backend's binary kernels read them.
#ifndef BINARY_OP_CODES_H_
#define BINARY_OP_CODES_H_

enum {
  BINARY_ADD = 0,
  BINARY_SUB = 1,
  BINARY_MUL = 2,
  BINARY_DIV = 3,
  BINARY_MAX = 4,
  BINARY_MIN = 10000,
  BINARY_GT = 10001,
  BINARY_GE = 10002,
  BINARY_LT = 10003,
  BINARY_LE = 10004,
  BINARY_EQ = 10005,
  BINARY_NE = 10006,
  BINARY_SQUARED_DIFF = 10007,
  BINARY_FLOOR_MOD = 10008,
  BINARY_FLOOR_DIV = 10009
};

#endif  // BINARY_OP_CODES_H_
