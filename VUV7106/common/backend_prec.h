// Precision codes of the QY7104X: 3-bit command fields, the element width of
// local-memory accesses and the `prec` argument of the exported entries.
// Signedness is a separate bit. The compiler library maps its own element
// types to these explicitly.
#ifndef BACKEND_PREC_H_
#define BACKEND_PREC_H_

// In C++ the codes are of type int, so that an invalid code read from a
// command (every 3-bit value, and beyond) is a value of the type that the
// checks can refuse, not outside the enumeration's range.
typedef enum
#ifdef __cplusplus
    : int
#endif
{
  INT8 = 0,
  FP16 = 1,
  FP32 = 2,
  INT16 = 3,
  INT32 = 4,
  BFP16 = 5,
} PREC;

#endif  // BACKEND_PREC_H_
