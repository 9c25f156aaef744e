/*
 * Runs single engine commands on the chip model. A command may come in a short or a long form: its
 * size tells which, a field map spreads the short one into the long layout, and a route table
 * picks the simulator by engine and, for BDC, by task and EU type. cmodel_call_atomic wraps this
 * in the engine-order check, while execute_command does the work. The lane mask, its two valid
 * flags and the dump flag are globals of the process, not of a node, and carry state from one
 * command to the next.
 */
#include "cmodel_common.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "cmodel_engine_order.h"
#include "cmodel_field_maps.h"
#include "engine_wait.h"
#include "cmodel_simulators.h"

// Families whose simulator is not linked in resolve to null and are reported
// at dispatch.
#define CMODEL_WEAK_SIMULATOR(name) \
  extern "C" void name(int, const uint32_t*) __attribute__((weak));
CMODEL_SIMULATOR_LIST(CMODEL_WEAK_SIMULATOR)
#undef CMODEL_WEAK_SIMULATOR

namespace {

uint64_t g_lane_mask = ~0ull;
// Either flag makes get_lane_mask use g_lane_mask. The sterm flag lasts until the next
// reset_sys_reg, while the lterm flag stays until its setter clears it.
unsigned char g_lterm_valid = 0;
unsigned char g_sterm_valid = 0;
bool g_bdc_data_dump = false;

// A register id holds the field length in its upper 16 bits and the bit position in the lower 16:
// 0x0005002D is 5 bits at bit 45, the EU type.
constexpr uint32_t reg_len(uint32_t reg_id) { return reg_id >> 16; }
constexpr uint32_t reg_where(uint32_t reg_id) { return reg_id & 0xFFFFu; }

uint32_t field(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, where, len));
}

// BDC header
uint32_t bdc_task(const uint32_t* cmd) { return field(cmd, 41, 4); }
uint32_t bdc_eu_type(const uint32_t* cmd) { return field(cmd, 45, 5); }

// Map of a short BDC command, or -1 when its kind has none.
int bdc_field_map(uint32_t task, uint32_t eu) {
  switch (task) {
    case 0:
      return FIELD_MAP_CONV_map;
    case 1:
      return FIELD_MAP_PD_map;
    case 2:
      // The two halves of task 2 use different layouts. An EU type outside 1 to 6 has no map, and
      // no route in kBdcRoutes either.
      if (eu >= 1 && eu <= 3) return FIELD_MAP_MM_map;
      if (eu >= 4 && eu <= 6) return FIELD_MAP_MM2_map;
      return -1;
    case 3:
      return (eu == 24 || eu == 25) ? FIELD_MAP_SEG_map : FIELD_MAP_AR_map;
    case 4:
      return FIELD_MAP_RQDQ_map;
    case 5:
      return FIELD_MAP_TRANS_BC_map;
    case 6:
      return (eu >= 17 && eu <= 19) ? FIELD_MAP_SGL_map : FIELD_MAP_SG_map;
    case 9:
      return FIELD_MAP_SFU_map;
    case 10:
      return FIELD_MAP_LIN_map;
    case 13:
      return FIELD_MAP_CMP_map;
    case 14:
      return FIELD_MAP_VC_map;
    default:
      return -1;
  }
}

// Writes just the fields the map lists and leaves the other bits of out alone, so out must start
// zeroed. The two forms must not share storage, since fields are read while others are written.
void copy_by_map(int map_id, const uint32_t* in, uint32_t* out) {
  const field_map_t* map = get_field_map(map_id);
  for (int i = 0; i < map->count; ++i) {
    const field_map_entry_t& e = map->entries[i];
    const uint64_t v = cmd_field_extract([in](uint32_t k) { return in[k]; }, e.short_bit, e.len);
    cmd_field_merge([out](uint32_t k) { return out[k]; },
                    [out](uint32_t k, uint32_t x) { out[k] = x; }, e.long_bit, e.len, v);
  }
}

// BDC dispatch: task, EU-type range, simulator (null: not linked in), name.
struct bdc_route {
  // Both ends of the EU range are inclusive.
  uint32_t task, eu_lo, eu_hi;
  cmodel_simulator_fn fn;
  const char* name;
};

// find_route takes the first row that matches, so narrow ranges must stand before the catch-all
// row of the same task. With the two task 3 rows swapped, EU type 24 would reach
// atomic_tensor_arithmetic instead of atomic_sequence_generate.
const bdc_route kBdcRoutes[] = {
    {0, 0, 31, atomic_conv, "atomic_conv"},
    {1, 0, 31, atomic_pooling_depthwise, "atomic_pooling_depthwise"},
    {2, 1, 3, atomic_mm, "atomic_mm"},
    {2, 4, 6, atomic_mm2, "atomic_mm2"},
    {3, 24, 25, atomic_sequence_generate, "atomic_sequence_generate"},
    {3, 0, 31, atomic_tensor_arithmetic, "atomic_tensor_arithmetic"},
    {4, 0, 31, atomic_rqdq, "atomic_rqdq"},
    {5, 2, 5, atomic_bc, "atomic_bc"},
    {5, 0, 1, atomic_cw_transpose, "atomic_cw_transpose"},
    {6, 17, 19, atomic_sgl, "atomic_sgl"},
    {6, 0, 31, atomic_sg, "atomic_sg"},
    {9, 0, 31, atomic_special_func, "atomic_special_func"},
    {10, 0, 31, atomic_fused_linear, "atomic_fused_linear"},
    {13, 0, 31, atomic_fused_cmp, "atomic_fused_cmp"},
    {14, 0, 31, atomic_vector_correlation, "atomic_vector_correlation"},
    {15, 0, 31, atomic_sys, "atomic_sys"},
};

struct engine_route {
  cmodel_simulator_fn fn;
  const char* name;
};

// Indexed directly by engine id, so the rows must keep the order of the engine enum.
const engine_route kEngineRoutes[ENGINE_END] = {
    {nullptr, nullptr},  // BDC goes through kBdcRoutes
    {atomic_global_dma, "atomic_global_dma"},
    {atomic_gde, "atomic_gde"},
    {atomic_sort, "atomic_sort"},
    {atomic_nms, "atomic_nms"},
};

// A null name means that no route exists and the command is skipped. A name with a null fn means a
// simulator that was not linked in, which run_simulator treats as an error.
struct sim_route {
  cmodel_simulator_fn fn;
  const char* name;  // null: the command runs nothing
};

sim_route find_route(const uint32_t* cmd, int engine) {
  if (engine == ENGINE_BD) {
    const uint32_t task = bdc_task(cmd), eu = bdc_eu_type(cmd);
    for (const bdc_route& r : kBdcRoutes)
      if (r.task == task && eu >= r.eu_lo && eu <= r.eu_hi) return {r.fn, r.name};
    return {nullptr, nullptr};
  }
  if (engine > ENGINE_BD && engine < ENGINE_END)
    return {kEngineRoutes[engine].fn, kEngineRoutes[engine].name};
  return {nullptr, nullptr};
}

void run_simulator(const sim_route& r, int node_idx, const uint32_t* cmd, int engine) {
  QY_CHECK_ALWAYS(r.fn != nullptr, "engine %d: simulator %s is not part of this build", engine,
                  r.name);
  r.fn(node_idx, cmd);
}

// DUMP_BDCID_DATA, read once: -1 when unset.
long long dump_bdc_id() {
  // The static initialiser runs once per process, so changing the variable after the first BDC
  // command has no effect.
  static const long long id = [] {
    const char* s = std::getenv("DUMP_BDCID_DATA");
    if (s == nullptr) return -1ll;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(s, &end, 10);
    // The whole text must be a number: "12x" fails because end stops at the x, and "-1" is refused
    // since it would look like the unset value.
    QY_CHECK_ALWAYS(errno == 0 && end != s && *end == '\0' && v >= 0,
                    "DUMP_BDCID_DATA=\"%s\" is not a decimal command id", s);
    return v;
  }();
  return id;
}

}  // namespace

// Accepts 1 to 32 bits, or exactly 64; lengths from 33 to 63 are refused.
#define QY_LEN_OK(len) ((len) > 0 && ((len) <= 32 || (len) == 64))

extern "C" uint64_t get_reg_id_val(const uint32_t* cmd, uint32_t reg_id) {
  const uint32_t len = reg_len(reg_id), where = reg_where(reg_id);
  QY_ASSERT_AS("read_cmd_by_id", "id->len > 0 && (id->len <= (32) || id->len == (64))",
               QY_LEN_OK(len));
  // Repeats the asserted condition so that a bad length reads as zero where the assertion does not
  // stop the run.
  if (!QY_LEN_OK(len)) return 0;
  return cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, where, len);
}

extern "C" void set_reg_id_val(uint32_t* cmd, uint32_t reg_id, uint64_t value) {
  const uint32_t len = reg_len(reg_id), where = reg_where(reg_id);
  QY_ASSERT_AS("write_cmd_by_id", "id->len > 0 && (id->len <= (32) || id->len == (64))",
               QY_LEN_OK(len));
  if (!QY_LEN_OK(len)) return;
  // The range check applies to fields of up to 31 bits: a 5-bit field accepts 0 to 31.
  if (len < 32)
    QY_ASSERT_AS_INFO("write_cmd_by_id", "val < (unsigned int)(1 << id->len)",
                      value < (1ull << len), "val = %lld, bit len = %d bit where is %d\n\n",
                      static_cast<long long>(value), static_cast<int>(len),
                      static_cast<int>(where));
  cmd_field_merge([cmd](uint32_t i) { return cmd[i]; },
                  [cmd](uint32_t i, uint32_t v) { cmd[i] = v; }, where, len, value);
}

extern "C" uint32_t get_long_cmd_bytesize(int engine) {
  switch (engine) {
    case ENGINE_BD:
      return 128;
    case ENGINE_GDMA:
      return 96;
    case ENGINE_GDE:
      return 160;
    case ENGINE_SORT:
      return 144;
    case ENGINE_NMS:
      return 132;
    default:
      break;
  }
  QY_ASSERT_FAIL_AS(__func__, "NO SUCH ENGINE ID!");
  return 0;
}

extern "C" uint32_t get_cmd_bytesize(const uint32_t* cmd, int engine) {
  if (engine == ENGINE_BD) {
    const uint32_t task = bdc_task(cmd), eu = bdc_eu_type(cmd);
    // Task 15 is 16 bytes long whatever bit 0 says, so it must be tested before the short-form
    // bit.
    if (task == 15) return 16;
    // A clear bit 0 marks the long form.
    if ((cmd[0] & 1u) == 0) return 128;
    switch (task) {
      case 0:
      case 1:
        return 64;
      case 2:
        return eu <= 3 ? 48 : 32;
      case 3:
        return (eu == 24 || eu == 25) ? 16 : 64;
      case 4:
      case 5:
      case 9:
      case 10:
        return 32;
      case 6:
      case 13:
      case 14:
        return 48;
      default:
        break;
    }
    QY_ASSERT_FAIL_AS(__func__, "NO SUCH SHORT CMD TYPE!");
    return 0;
  }
  if (engine == ENGINE_GDMA) {
    // GDMA keeps its short-form flag in bit 3, unlike BDC. Type 6 has one fixed size and is
    // settled first; types 0, 4, 7 and 8 exist only in the long form.
    const uint32_t type = field(cmd, 32, 4);
    if (type == 6) return 16;
    if (type == 0 || type == 4 || type == 7 || type == 8 || field(cmd, 3, 1) == 0) return 96;
    if (type == 1 || type == 2) return 64;
    if (type == 3 || type == 5) return 48;
    QY_ASSERT_FAIL_AS(__func__, "wrong gdma type\n");
    return 0;
  }
  if (engine == ENGINE_GDE || engine == ENGINE_SORT || engine == ENGINE_NMS)
    return get_long_cmd_bytesize(engine);
  QY_ASSERT_FAIL_AS(__func__, "NO SUCH ENGINE ID!");
  return 0;
}

namespace {

// Words of the largest long form (GDE, 160 bytes) and one spare word:
// 64-bit fields end on a pair.
constexpr uint32_t kLongWordsMax = 160 / 4 + 1;

// Expands the short command cmd into out (long_size / 4 + 1 zeroed words).
void expand_short_form(int node_idx, const uint32_t* cmd, int engine, uint32_t* out) {
  if (engine == ENGINE_BD) {
    const int map = bdc_field_map(bdc_task(cmd), bdc_eu_type(cmd));
    // Without a map the output stays all zeros.
    if (map >= 0 && bdc_task(cmd) != 15) copy_by_map(map, cmd, out);
  } else if (engine == ENGINE_GDMA) {
    switch (field(cmd, 32, 4)) {
      case 1: {
        // Both directions of a matrix move share type 1, and the source address tells them apart.
        // The s2l map is applied first just to obtain that 40-bit address, 32 low bits at 512 and
        // 8 high bits at 544. If it lies in local memory, the l2s map is then laid over the same
        // buffer.
        copy_by_map(FIELD_MAP_DMA_matrix_s2l_map, cmd, out);
        const uint64_t src = static_cast<uint64_t>(field(out, 512, 32)) |
                             (static_cast<uint64_t>(field(out, 544, 8)) << 32);
        const CONTINUOUS_MEM* m = get_continuous_mem(node_idx, src);
        if (m != nullptr && m->type == MEM_TYPE_LOCAL)
          copy_by_map(FIELD_MAP_DMA_matrix_l2s_map, cmd, out);
        break;
      }
      case 2:
        copy_by_map(FIELD_MAP_DMA_masked_select_map, cmd, out);
        break;
      case 3:
        copy_by_map(FIELD_MAP_DMA_general_map, cmd, out);
        break;
      case 5:
        copy_by_map(FIELD_MAP_DMA_nonzero_map, cmd, out);
        break;
      case 6:
        std::memcpy(out, cmd, 16);
        break;
      default:
        QY_ASSERT_FAIL_AS("cmd_mapping", "no need map for dma type\n");
        break;
    }
  }
}

}  // namespace

// Returns cmd itself when it already has the long size, otherwise a new array that the caller
// owns. Compare the result with cmd before releasing it with delete[].
extern "C" uint32_t* cmd_mapping(int node_idx, const uint32_t* cmd, int engine) {
  const uint32_t long_size = get_long_cmd_bytesize(engine);
  const uint32_t size = get_cmd_bytesize(cmd, engine);
  if (long_size == size) return const_cast<uint32_t*>(cmd);
  // The parentheses zero the array, which copy_by_map relies on for unmapped fields.
  uint32_t* out = new uint32_t[long_size / 4 + 1]();
  expand_short_form(node_idx, cmd, engine, out);
  return out;
}

extern "C" uint32_t get_cur_atomic_id(const uint32_t* cmd, int engine) {
  return command_own_id(cmd, engine);
}

extern "C" void execute_command(int node_idx, const uint32_t* cmd, int engine) {
  cmodel_fp_mode_guard fp_mode;
  // The long form on the stack (cmd_mapping's expansion without its heap
  // array, one per command).
  const uint32_t long_size = get_long_cmd_bytesize(engine);
  const uint32_t size = get_cmd_bytesize(cmd, engine);
  static_assert(kLongWordsMax * 4 >= 160 + 4, "room for every long form");
  // Zeroed for the same reason as in cmd_mapping. It lives on the stack, so a simulator must not
  // keep the pointer after it returns.
  uint32_t long_form[kLongWordsMax] = {};
  const uint32_t* expanded = cmd;
  if (long_size != size) {
    QY_CHECK_ALWAYS(long_size / 4 + 1 <= kLongWordsMax, "long form of %u bytes", long_size);
    expand_short_form(node_idx, cmd, engine, long_form);
    expanded = long_form;
  }
  const sim_route route = find_route(cmd, engine);
  if (engine == ENGINE_BD) {
    const long long dump_id = dump_bdc_id();
    // Turns dumping on for just the BDC command with the requested id; the flag is cleared again
    // once the simulator has returned.
    if (dump_id >= 0)
      g_bdc_data_dump = get_cur_atomic_id(cmd, engine) == static_cast<unsigned long long>(dump_id);
    const bool system = bdc_task(cmd) == 15;
    // Task 15 has no field map, so its expansion would be all zeros; its simulator gets the
    // original words.
    if (route.name != nullptr) run_simulator(route, node_idx, system ? cmd : expanded, engine);
    // The reset follows the simulator, which may still read the lane mask. It is skipped after
    // task 15 so that what such a command sets reaches the next one.
    if (!system) reset_sys_reg();
    g_bdc_data_dump = false;
  } else if (route.name != nullptr) {
    run_simulator(route, node_idx, expanded, engine);
  }
}

// Null means that the command runs nothing. A name does not prove that the simulator is linked in.
extern "C" const char* cmodel_simulator_name(const uint32_t* cmd, int engine) {
  return find_route(cmd, engine).name;
}

extern "C" void cmodel_call_atomic(int node_idx, const uint32_t* cmd, int engine) {
  QY_ASSERT_AS(__func__, "get_nodechip_status(node_idx) == 1", get_nodechip_status(node_idx) == 1);
  // Must precede the simulator, since accesses are recorded against the command opened here;
  // engine_order_end closes that record.
  engine_order_begin(node_idx, cmd, engine);
  execute_command(node_idx, cmd, engine);
  engine_order_end();
}

// The global mask wins for task 15 or while either flag is set. Otherwise a set bit 0 selects all
// lanes, and a clear one takes lanes 0 to 31 from word 6 and lanes 32 to 63 from word 7.
extern "C" uint64_t get_lane_mask(const uint32_t* cmd) {
  if (bdc_task(cmd) == 15) return g_lane_mask;
  if (g_sterm_valid || g_lterm_valid) return g_lane_mask;
  if (cmd[0] & 1u) return ~0ull;
  return static_cast<uint64_t>(cmd[6]) | (static_cast<uint64_t>(cmd[7]) << 32);
}

extern "C" void set_lane_mask(uint64_t mask) { g_lane_mask = mask; }
extern "C" void set_lterm_valid(int valid) { g_lterm_valid = static_cast<unsigned char>(valid); }
extern "C" int get_lterm_valid(void) { return g_lterm_valid; }
extern "C" void set_sterm_valid(int valid) { g_sterm_valid = static_cast<unsigned char>(valid); }
extern "C" int get_sterm_valid(void) { return g_sterm_valid; }

// With sterm set and a mask of 0xF, the next BDC command sees 0xF, then this call restores all
// ones and clears the flag. With lterm set, the mask survives.
extern "C" void reset_sys_reg(void) {
  if (!g_lterm_valid) g_lane_mask = ~0ull;
  g_sterm_valid = 0;
}

extern "C" bool get_bdc_data_dump_enable(void) { return g_bdc_data_dump; }

extern "C" bool get_save_atomic_io_enable(void) {
  // Only the presence of the variable counts, so a value of 0 enables it too. It is read once.
  static const bool enabled = std::getenv("QYCOMPILER_SAVE_ATOMIC_IO") != nullptr;
  return enabled;
}
