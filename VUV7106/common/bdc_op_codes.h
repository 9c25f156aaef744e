// Operation codes of the tensor engine's fused compare-select, fused linear
// and special-function commands, as the encoders write them and the C model
// reads them.
#ifndef BDC_OP_CODES_H_
#define BDC_OP_CODES_H_

// Compare-select ops (EU type of task 13).
typedef enum {
  CMP_MAX_GT_SEL = 22,
  CMP_GT_SEL = 23,
  CMP_EQ_SEL = 24,
  CMP_MIN_LT_SEL = 25,
  CMP_LT_SEL = 26,
} CMP_OP;

// Fused linear ops (EU type of task 10).
typedef enum {
  LIN_MAC = 1,
  LIN_ADD_SQR = 20,
  LIN_SUB_SQR = 21,
} LIN_OP;

// Special-function ops (EU type of task 9). The two Taylor codes behave alike.
typedef enum {
  SFU_TAYLOR_4X = 12,
  SFU_TAYLOR = 13,
  SFU_NORM = 15,
  SFU_RSQ = 17,
} SFU_OP;

#endif  // BDC_OP_CODES_H_
