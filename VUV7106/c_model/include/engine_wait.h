// The dependency of a BDC or GDMA command as the engines take it: the id of
// the other engine it waits for, and whether it waits at all. The engine
// threads and the engine-order check both read it here, so the check orders
// a stream exactly as the engines would run it.
#ifndef ENGINE_WAIT_H_
#define ENGINE_WAIT_H_

#include <stdint.h>

#include "bdc_cmd_fields.h"
#include "cmd_field_bits.h"
#include "cmd_id_node.h"  // ENGINE_ID
#include "gdma_cmd_format.h"

struct engine_wait {
  bool on;      // false: the command starts without waiting for the other engine
  uint32_t id;  // the other engine's id it waits for (when on)
};

inline uint32_t engine_cmd_field(const uint32_t* cmd, uint32_t reg) {
  return static_cast<uint32_t>(
      cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, reg & 0xFFFFu, reg >> 16));
}

inline uint32_t engine_cmd_field(const uint32_t* cmd, const bdc_field& f) {
  return engine_cmd_field(cmd, REG_ID_VAL(f.len, f.long_bit));
}

// The GDMA system command and the BDC system commands other than EU type 5
// never wait; any other command waits unless its wait-enable field is 0.
// The other engines (GDE, SORT, NMS) wait for nothing.
inline engine_wait command_wait(const uint32_t* cmd, int engine) {
  if (engine == ENGINE_GDMA) {
    const bool on =
        engine_cmd_field(cmd, GDMA_REG_type) != 6 && engine_cmd_field(cmd, GDMA_REG_wait_en) != 0;
    return {on, engine_cmd_field(cmd, GDMA_REG_bd_wait_id)};
  }
  if (engine == ENGINE_BD) {
    using namespace bdc_hdr;
    const bool system =
        engine_cmd_field(cmd, kFields[TASK]) == 15 && engine_cmd_field(cmd, kFields[EU_TYPE]) != 5;
    const bool on = !system && engine_cmd_field(cmd, kFields[WAIT_ENABLE]) != 0;
    return {on, engine_cmd_field(cmd, kFields[WAIT_ID])};
  }
  return {false, 0};
}

// The command's own id on its engine (0 for the engines without ids).
inline uint32_t command_own_id(const uint32_t* cmd, int engine) {
  if (engine == ENGINE_GDMA) return engine_cmd_field(cmd, GDMA_REG_cmd_id);
  if (engine == ENGINE_BD) return engine_cmd_field(cmd, bdc_hdr::kFields[bdc_hdr::OWN_ID]);
  return 0;
}

#endif  // ENGINE_WAIT_H_
