/*
 * Builds the command words of five engines. Each thread lazily fills one generator per engine from
 * a constant row of function pointers, and gen drives it in a fixed order: allocate a zeroed
 * buffer, take ids from the node, write ids and common bits, place the caller's fields, then
 * start. The lane settings and the GDMA interrupt flag are per-thread values read while a command
 * is built, so they must be set on the same thread before gen. The engine done flags are atomics
 * shared by all threads.
 */
#include "gen_cmd_utils.h"

#include <cstdio>
#include <cstdlib>

#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "tpu_device.h"

// 1 means idle, so a poll made before any command was started ends at once. hau_start clears the
// flag of its own engine.
std::atomic<unsigned char> g_sort_engine_done{1};
std::atomic<unsigned char> g_gde_engine_done{1};
std::atomic<unsigned char> g_nms_engine_done{1};

namespace {

// Per-thread state needs no lock, but a lane set on one thread has no effect on commands generated
// by another.
thread_local gen_cmd_t g_gen_cmd[ENGINE_END];
thread_local bool g_gen_cmd_initialized[ENGINE_END];
thread_local uint64_t g_bd_lane = ~0ull;
thread_local uint32_t g_gdma_lane[2] = {0xFFFFFFFFu, 0xFFFFFFFFu};
thread_local unsigned char g_gdma_des_intr_flag = 0;

void cmd_write(uint32_t* buf, int index, uint32_t value) { buf[index] = value; }
uint32_t cmd_read(const uint32_t* buf, int index) { return buf[index]; }

// Range-checked field write of the generators.
void write_cmd(gen_cmd_t* g, uint32_t where, uint32_t len, uint64_t value) {
  // Only widths below 32 are checked, because the shift would be undefined at 64. A 1-bit field
  // rejects 2, and a 20-bit id field rejects anything from 1048576 up.
  if (len < 32 && value >= (1ull << len)) {
    std::printf("[FW ERR] val = %lld, bit len = %d bit where is %d\n",
                static_cast<long long>(value), static_cast<int>(len), static_cast<int>(where));
    QY_ASSERT_FAIL_AS("write_cmd", nullptr);
  }
  uint32_t* buf = g->cmd;
  cmd_field_merge([g, buf](uint32_t i) { return g->cmd_read(buf, static_cast<int>(i)); },
                  [g, buf](uint32_t i, uint32_t v) { g->cmd_write(buf, static_cast<int>(i), v); },
                  where, len, value);
}

// Zeroed memory matters: bits that no later step writes stay 0 in the finished command.
template <int kWords>
uint32_t* alloc_cmd_buf() {
  void* p = std::calloc(kWords, sizeof(uint32_t));
  QY_CHECK_ALWAYS(p != nullptr, "out of memory for a command buffer");
  return static_cast<uint32_t*>(p);
}

// The id is advanced before it is copied, so the first command of a zeroed node carries id 1. The
// GDMA id goes along unchanged, naming the last GDMA command counted when this one was issued.
void bd_cmd_id_proc(uint32_t ids[2], cmd_id_node* node) {
  QY_CHECK_ALWAYS(node != nullptr, "a BDC command needs a cmd_id_node");
  node->bd_cmd_id += 1;
  ids[0] = node->bd_cmd_id;
  ids[1] = node->gdma_cmd_id;
  wq_stas_add_node(node, ENGINE_BD);
  // Adds the cost already stored in cur_cmd_cycle, so the caller has to set that before calling
  // gen.
  node->cmd_id_cycle += node->cur_cmd_cycle;
}

// Mirror of the BDC case. After two BDC commands on a zeroed node, the first GDMA command gets the
// pair {2, 1}.
void gdma_cmd_id_proc(uint32_t ids[2], cmd_id_node* node) {
  QY_CHECK_ALWAYS(node != nullptr, "a GDMA command needs a cmd_id_node");
  node->gdma_cmd_id += 1;
  ids[0] = node->bd_cmd_id;
  ids[1] = node->gdma_cmd_id;
  wq_stas_add_node(node, ENGINE_GDMA);
  node->cmd_id_cycle += node->cur_cmd_cycle;
}

void no_cmd_id_proc(uint32_t*, cmd_id_node*) {}

// ids keeps the BDC id first for both engines; only the bit positions differ between the two
// setters.
void bd_set_id(gen_cmd_t* g, const uint32_t ids[2]) {
  write_cmd(g, 21, 20, ids[1]);
  write_cmd(g, 1, 20, ids[0]);
}

void gdma_set_id(gen_cmd_t* g, const uint32_t ids[2]) {
  write_cmd(g, 64, 20, ids[0]);
  write_cmd(g, 9, 20, ids[1]);
}

void no_set_id(gen_cmd_t*, const uint32_t*) {}

// The 64-bit lane value fills words 6 and 7, low half first. Whole words are stored directly, with
// no field merge.
void bd_common(gen_cmd_t* g) {
  write_cmd(g, 55, 4, 1);
  g->cmd_write(g->cmd, 6, static_cast<uint32_t>(g_bd_lane));
  g->cmd_write(g->cmd, 7, static_cast<uint32_t>(g_bd_lane >> 32));
}

void gdma_common(gen_cmd_t* g) {
  write_cmd(g, 0, 1, g_gdma_des_intr_flag);
  write_cmd(g, 5, 4, 1);
  g->cmd_write(g->cmd, 22, g_gdma_lane[0]);
  g->cmd_write(g->cmd, 23, g_gdma_lane[1]);
}

// SORT, GDE and NMS share their fixed bits.
void hau_common(gen_cmd_t* g) {
  write_cmd(g, 0, 1, 1);
  write_cmd(g, 1, 1, 0);
  write_cmd(g, 16 * 32 + 24, 1, 1);
  write_cmd(g, 16 * 32 + 16, 1, 1);
  write_cmd(g, 16 * 32 + 8, 1, 0);
}

void no_start(gen_cmd_t*) {}

// Sets bit 0 of word 16. It must come last, when all other fields are in place. The release stores
// make the writes before them visible to a thread that reads the 0 with acquire ordering.
template <int kEngine>
void hau_start(gen_cmd_t* g) {
  write_cmd(g, 16 * 32, 1, 1);
  // Without immediate simulation nothing runs the command and nothing would
  // set the flag again: a kernel's poll would never end.
  if (!get_atomic_cmodel_enable()) return;
  if (kEngine == ENGINE_SORT) g_sort_engine_done.store(0, std::memory_order_release);
  if (kEngine == ENGINE_GDE) g_gde_engine_done.store(0, std::memory_order_release);
  if (kEngine == ENGINE_NMS) g_nms_engine_done.store(0, std::memory_order_release);
}

// Engines without ids or a start bit use empty functions here, so gen needs neither branches nor
// null tests.
struct engine_desc {
  uint32_t word_num;
  uint32_t* (*cmd_buf)(void);
  void (*cmd_id_proc)(uint32_t ids[2], cmd_id_node* node);
  void (*set_id)(gen_cmd_t*, const uint32_t ids[2]);
  void (*common)(gen_cmd_t*);
  void (*start)(gen_cmd_t*);
};

// One row per engine, in ENGINE_ID order.
constexpr engine_desc kEngines[ENGINE_END] = {
    {32, alloc_cmd_buf<32>, bd_cmd_id_proc, bd_set_id, bd_common, no_start},
    {24, alloc_cmd_buf<24>, gdma_cmd_id_proc, gdma_set_id, gdma_common, no_start},
    {40, alloc_cmd_buf<40>, no_cmd_id_proc, no_set_id, hau_common, hau_start<ENGINE_GDE>},
    {36, alloc_cmd_buf<36>, no_cmd_id_proc, no_set_id, hau_common, hau_start<ENGINE_SORT>},
    {33, alloc_cmd_buf<33>, no_cmd_id_proc, no_set_id, hau_common, hau_start<ENGINE_NMS>},
};

// Returns the same object on each call from a thread, so its cmd pointer is working state of one
// gen call at a time.
gen_cmd_t* thread_generator(int engine) {
  if (!g_gen_cmd_initialized[engine]) {
    const engine_desc& d = kEngines[engine];
    g_gen_cmd[engine] = gen_cmd_t{nullptr,       d.word_num, cmd_write, cmd_read, d.cmd_buf,
                                  d.cmd_id_proc, d.set_id,   d.common,  d.start};
    g_gen_cmd_initialized[engine] = true;
  }
  return &g_gen_cmd[engine];
}

}  // namespace

extern "C" gen_cmd_t* bd_gen_cmd(void) { return thread_generator(ENGINE_BD); }
extern "C" gen_cmd_t* gdma_gen_cmd(void) { return thread_generator(ENGINE_GDMA); }
extern "C" gen_cmd_t* sort_gen_cmd(void) { return thread_generator(ENGINE_SORT); }
extern "C" gen_cmd_t* gde_gen_cmd(void) { return thread_generator(ENGINE_GDE); }
extern "C" gen_cmd_t* nms_gen_cmd(void) { return thread_generator(ENGINE_NMS); }

extern "C" uint64_t get_bd_lane(void) { return g_bd_lane; }
extern "C" void set_bd_lane(uint64_t lane) { g_bd_lane = lane; }

extern "C" uint32_t get_gdma_lane(int index) {
  QY_CHECK_ALWAYS(index == 0 || index == 1, "gdma lane index %d, expected 0 or 1", index);
  return g_gdma_lane[index];
}

extern "C" void set_gdma_lane(uint32_t value, int index) {
  QY_CHECK_ALWAYS(index == 0 || index == 1, "gdma lane index %d, expected 0 or 1", index);
  g_gdma_lane[index] = value;
}

extern "C" unsigned char get_gdma_des_intr_enable(void) { return g_gdma_des_intr_flag; }
extern "C" void set_gdma_des_intr_enable(int enable) {
  g_gdma_des_intr_flag = static_cast<unsigned char>(enable);
}

// The returned buffer comes from calloc and belongs to the caller.
extern "C" uint32_t* gen(gen_cmd_t* g, const reg_pack_t* packs, int count, cmd_id_node* node) {
  g->cmd = g->cmd_buf();
  uint32_t ids[2] = {0, 0};
  g->cmd_id_proc(ids, node);
  g->set_id(g, ids);
  g->common(g);
  for (int i = 0; i < count; ++i) {
    const reg_pack_t* pack = &packs[i];
    const bool len_ok = pack->id.len > 0 && (pack->id.len <= 32 || pack->id.len == 64);
    QY_ASSERT_AS("write_cmd", "pack->id.len > 0 && (pack->id.len <= (32) || pack->id.len == (64))",
                 len_ok);
    if (!len_ok) continue;  // no sensible placement exists for such a field
    // Finds the highest word the field touches, so that a write past the buffer is stopped
    // beforehand. A field at bit 60 of 8 bits ends at bit 67, in word 2; a 64-bit field at bit 64
    // takes words 2 and 3.
    const uint32_t last_bit = pack->id.where + pack->id.len - 1u;
    const uint32_t last_word = pack->id.len == 64 ? pack->id.where / 32 + 1 : last_bit / 32;
    QY_CHECK_ALWAYS(last_word < g->word_num,
                    "field at bit %u of %u bits lies outside the %u-word command",
                    static_cast<unsigned>(pack->id.where), static_cast<unsigned>(pack->id.len),
                    static_cast<unsigned>(g->word_num));
    write_cmd(g, pack->id.where, pack->id.len, pack->value);
  }
  g->start(g);
  uint32_t* cmd = g->cmd;
  // The generator outlives the call, so it must not keep a pointer to a buffer it no longer owns.
  g->cmd = nullptr;
  return cmd;
}
