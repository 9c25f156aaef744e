// Reduction methods, as the compiler writes them into the reduce records and
// the backend's reduction kernels read them.
#ifndef REDUCE_METHOD_CODES_H_
#define REDUCE_METHOD_CODES_H_

enum reduce_method_t {
  REDUCE_MEAN = 0,
  REDUCE_SUM = 1,
  REDUCE_MAX = 2,
  REDUCE_MIN = 3,
  REDUCE_PROD = 4,
  REDUCE_ALL = 5,
  REDUCE_ANY = 6,
  REDUCE_L2 = 7
};

#endif  // REDUCE_METHOD_CODES_H_
