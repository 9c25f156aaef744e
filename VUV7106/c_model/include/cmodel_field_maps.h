// Short-to-long field maps: for each short command layout, where every field
// of the short form lands in the long form the simulators read.
#ifndef CMODEL_FIELD_MAPS_H_
#define CMODEL_FIELD_MAPS_H_

#include <stdint.h>

typedef struct {
  uint16_t long_bit;
  uint16_t short_bit;
  uint16_t len;
} field_map_entry_t;

#define CMODEL_FIELD_MAP_LIST(X) \
  X(CONV_map)                    \
  X(PD_map)                      \
  X(MM_map)                      \
  X(MM2_map)                     \
  X(AR_map)                      \
  X(SEG_map)                     \
  X(RQDQ_map)                    \
  X(TRANS_BC_map)                \
  X(SG_map)                      \
  X(SGL_map)                     \
  X(SFU_map)                     \
  X(LIN_map)                     \
  X(CMP_map)                     \
  X(VC_map)                      \
  X(DMA_matrix_s2l_map)          \
  X(DMA_matrix_l2s_map)          \
  X(DMA_masked_select_map)       \
  X(DMA_general_map)             \
  X(DMA_nonzero_map)

typedef enum {
#define CMODEL_FIELD_MAP_ID(name) FIELD_MAP_##name,
  CMODEL_FIELD_MAP_LIST(CMODEL_FIELD_MAP_ID)
#undef CMODEL_FIELD_MAP_ID
      FIELD_MAP_NUM
} FIELD_MAP_ID;

typedef struct {
  const char* name;
  const field_map_entry_t* entries;
  int count;
} field_map_t;

// Null for FIELD_MAP_NUM or beyond.
const field_map_t* get_field_map(int map_id);

#endif  // CMODEL_FIELD_MAPS_H_
