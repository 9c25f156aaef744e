/*
 * Records the command words of two engines as hex text, in memory or both, split into numbered
 * command groups. The counters, vectors and files belong to the caller, who hands them over
 * through the set_ functions before the first command is stored; the globals here only point at
 * them. A command passes from store_cmd through store_cmd_inst to store_stream, which counts it,
 * checks its own id against the count and appends its words. When an id passes the group limit,
 * cmdid_overflow_reset ends both streams' groups together and opens the next, so one group number
 * serves both streams.
 */
#include "store_cmd.h"

#include <cstdio>
#include <vector>

#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"

namespace {

using u32_vec = std::vector<uint32_t>;

unsigned char g_store_cmd_enable = 0;
unsigned char g_atomic_cmodel_enable = 1;
unsigned char g_enable_profile = 0;
FILE* g_profile_file = nullptr;

// Borrowed pointers: nothing here allocates or frees what they point to, so the objects must
// outlive the last stored command or be replaced by another set_ call.
uint32_t* m_gdma_total_id = nullptr;
uint32_t* m_bdc_total_id = nullptr;
cmd_id_node* m_store_node = nullptr;
u32_vec* m_gdma_group_id = nullptr;
u32_vec* m_bdc_group_id = nullptr;
int* m_cmdid_groupnum = nullptr;
u32_vec* m_gdma_cmd_len = nullptr;
u32_vec* m_bdc_cmd_len = nullptr;
u32_vec* m_gdma_cmd_buffer = nullptr;
u32_vec* m_bdc_cmd_buffer = nullptr;
FILE* m_gdma_file = nullptr;
FILE* m_bdc_file = nullptr;

// The two streams differ only in these; one routine stores both.
struct stream_desc {
  // These hold the addresses of the global pointers, not their values, so the constant table sees
  // whatever the set_ functions install later.
  uint32_t** total_id;
  u32_vec** group_id;
  u32_vec** cmd_len;
  u32_vec** buffer;
  FILE** file;
  const char* func;          // function name of its assertions
  const char* total_cond;    // missing-counter condition text
  const char* range_cond;    // group count range condition text
  const char* match_cond;    // id match condition text
  const char* mismatch_fmt;  // printed when the own id differs from the count
  uint32_t id_where;         // own id: 20 bits from here
};

// Indexed directly by ENGINE_ID, so the row order must match the values of ENGINE_BD and
// ENGINE_GDMA.
const stream_desc kStreams[2] = {
    {&m_bdc_total_id, &m_bdc_group_id, &m_bdc_cmd_len, &m_bdc_cmd_buffer, &m_bdc_file,
     "bdc_des_mapping", "m_bdc_total_id != __null",
     "(*(vector < u32>*)m_bdc_group_id)[group_idx] <= 1048575",
     "(*(vector < u32>*)m_bdc_group_id)[group_idx] == tpu_id", "m_bdc_group_id %d cmd_bdc_id %d\n",
     1},
    {&m_gdma_total_id, &m_gdma_group_id, &m_gdma_cmd_len, &m_gdma_cmd_buffer, &m_gdma_file,
     "gdma_des_mapping", "m_gdma_total_id != __null",
     "(*(vector < u32>*)m_gdma_group_id)[group_idx] <= 1048575",
     "(*(vector < u32>*)m_gdma_group_id)[group_idx] == gdma_id", "gdma should be %d actural %d\n",
     9},
};

uint32_t field(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(cmd_field_extract([cmd](uint32_t i) { return cmd[i]; }, where, len));
}

// Index of the current group in a per-group vector, checked against it.
size_t group_index(const u32_vec* v, const char* what) {
  QY_CHECK_ALWAYS(m_cmdid_groupnum != nullptr,
                  "no command group counter handed over (set_total_id_ptr)");
  QY_CHECK_ALWAYS(v != nullptr, "no %s vector handed over", what);
  // Groups are numbered from 1 and vectors from 0: group 3 uses entry 2 and needs at least three
  // entries.
  const int group = *m_cmdid_groupnum;
  QY_CHECK_ALWAYS(group >= 1 && static_cast<size_t>(group) <= v->size(),
                  "command group %d has no entry in the %s vector (%zu entries)", group, what,
                  v->size());
  return static_cast<size_t>(group - 1);
}

void write_profile_line(const uint32_t* cmd, int engine) {
  // Node chip 0 is the only one; expansion reads it only to place matrix sources.
  const uint32_t* lf = cmd_mapping(0, cmd, engine);
  if (engine == ENGINE_BD)
    std::fprintf(g_profile_file, "[qyprofile] bd cmd_id bd_id=%d gdma_id=%d bd_func=%d\n",
                 field(lf, 1, 20), field(lf, 21, 20), field(lf, 41, 4));
  else
    std::fprintf(g_profile_file,
                 "[qyprofile] gdma cmd_id bd_id=%d gdma_id=%d gdma_dir=%d gdma_func=%d\n",
                 field(lf, 64, 20), field(lf, 9, 20), 0, field(lf, 32, 4));
  // cmd_mapping may hand back cmd itself, which belongs to the caller; only a separate array is
  // freed.
  if (lf != cmd) delete[] lf;
}

void store_stream(const stream_desc& s, const uint32_t* cmd, uint32_t size, int engine) {
  QY_ASSERT_AS(s.func, s.total_cond, *s.total_id != nullptr);
  QY_CHECK_ALWAYS(*s.total_id != nullptr, "no command counter handed over (set_total_id_ptr)");
  if (g_enable_profile && g_profile_file != nullptr) write_profile_line(cmd, engine);
  **s.total_id += 1;
  // Each entry counts the commands stored in its group. The caller must supply the first entry, as
  // group_index rejects an empty vector.
  const size_t i = group_index(*s.group_id, "group id");
  (**s.group_id)[i] += 1;
  // The length vector may arrive empty: its first entry is made here, before group_index would
  // reject it. Later groups get theirs in cmdid_overflow_reset.
  if (*m_cmdid_groupnum == 1 && *s.cmd_len != nullptr && (*s.cmd_len)->empty())
    (*s.cmd_len)->push_back(0);
  (**s.cmd_len)[group_index(*s.cmd_len, "command length")] += size;
  const uint32_t count = (**s.group_id)[i];
  QY_ASSERT_AS(s.func, s.range_cond, count <= 1048575);
  // A command's id must equal its position in the group, counted from 1, and fit in 20 bits, hence
  // the bound of 1048575 above.
  const uint32_t id = field(cmd, s.id_where, 20);
  if (count != id) {
    std::printf(s.mismatch_fmt, count, id);
    QY_ASSERT_AS(s.func, s.match_cond, count == id);
  }
  // size is in bytes, while the file and the buffer take 32-bit words.
  const uint32_t words = size / 4;
  if (*s.file != nullptr)
    for (uint32_t k = 0; k < words; ++k) std::fprintf(*s.file, "%8.8x\n", cmd[k]);
  if (*s.buffer != nullptr) (*s.buffer)->insert((*s.buffer)->end(), cmd, cmd + words);
}

// Rounds the group's byte length up to a multiple of 128 and appends the difference to the buffer
// as zero words. A length of 300 becomes 384, adding 84 bytes or 21 words; a length of 384 stays
// and adds none. The text file gets no padding, and the command counts don't change.
void pad_group(const stream_desc& s) {
  u32_vec* lens = *s.cmd_len;
  const size_t i = group_index(lens, "command length");
  const uint32_t old_len = (*lens)[i];
  const uint32_t new_len = (old_len + 127u) & ~127u;
  (*lens)[i] = new_len;
  if (*s.buffer != nullptr) (*s.buffer)->insert((*s.buffer)->end(), (new_len - old_len) / 4, 0u);
}

cmd_id_node* checked_node(cmd_id_node* node) {
  QY_CHECK_ALWAYS(node != nullptr, "no command-id node to close the command group of");
  return node;
}

}  // namespace

extern "C" void enable_profile(int enable, FILE* profile_file) {
  std::printf("in cmodel, enable profile.\n");
  g_enable_profile = static_cast<unsigned char>(enable);
  g_profile_file = profile_file;
}
extern "C" int get_enable_profile(void) { return g_enable_profile; }
extern "C" FILE* get_profile_file(void) { return g_profile_file; }

// This switch governs only the automatic group change in cmdid_overflow_reset; store_cmd records
// commands whether it is on or off.
extern "C" void allow_store_cmd(void) { g_store_cmd_enable = 1; }
extern "C" void forbid_store_cmd(void) { g_store_cmd_enable = 0; }
extern "C" int get_store_cmd_enable(void) { return g_store_cmd_enable; }
extern "C" void use_atomic_cmodel(void) { g_atomic_cmodel_enable = 1; }
extern "C" void forbid_atomic_cmodel(void) { g_atomic_cmodel_enable = 0; }
extern "C" int get_atomic_cmodel_enable(void) { return g_atomic_cmodel_enable; }

// The two void pointers are cast back to std::vector<uint32_t> unchecked, so they must point to
// exactly that type.
extern "C" void set_total_id_ptr(uint32_t* gdma_total_id, uint32_t* bdc_total_id,
                                 cmd_id_node* store_node, void* gdma_group_id, void* bdc_group_id,
                                 int* cmdid_groupnum) {
  m_gdma_total_id = gdma_total_id;
  m_bdc_total_id = bdc_total_id;
  m_store_node = store_node;
  m_gdma_group_id = static_cast<u32_vec*>(gdma_group_id);
  m_bdc_group_id = static_cast<u32_vec*>(bdc_group_id);
  m_cmdid_groupnum = cmdid_groupnum;
}

extern "C" void set_cmd_len_ptr(void* gdma_cmd_len, void* bdc_cmd_len) {
  m_gdma_cmd_len = static_cast<u32_vec*>(gdma_cmd_len);
  m_bdc_cmd_len = static_cast<u32_vec*>(bdc_cmd_len);
}

extern "C" void set_cmd_buffer_ptr(void* gdma_cmd_buffer, void* bdc_cmd_buffer) {
  m_gdma_cmd_buffer = static_cast<u32_vec*>(gdma_cmd_buffer);
  m_bdc_cmd_buffer = static_cast<u32_vec*>(bdc_cmd_buffer);
}

extern "C" void set_cmd_file_ptr(FILE* gdma_file, FILE* bdc_file) {
  m_gdma_file = gdma_file;
  m_bdc_file = bdc_file;
}

// Records only when both files or both buffers are set; a lone file or buffer doesn't count as a
// pair. The overflow test comes after storing, so the command that passes the limit still belongs
// to the old group.
extern "C" void store_cmd(const uint32_t* cmd, ENGINE_ID engine) {
  const bool files = m_gdma_file != nullptr && m_bdc_file != nullptr;
  const bool buffers = m_gdma_cmd_buffer != nullptr && m_bdc_cmd_buffer != nullptr;
  if (!files && !buffers) return;
  store_cmd_inst(cmd, engine);
  cmdid_overflow_reset(m_store_node);
}

extern "C" void store_cmd_inst(const uint32_t* cmd, ENGINE_ID engine) {
  const uint32_t size = get_cmd_bytesize(cmd, engine);
  QY_ASSERT_AS(__func__, "cmd_sz % sizeof(u32) == 0", size % sizeof(uint32_t) == 0);
  if (engine == ENGINE_BD || engine == ENGINE_GDMA) {
    store_stream(kStreams[engine], cmd, size, engine);
    return;
  }
  std::printf("unknown engine id\n");
  QY_ASSERT_FAIL_AS(__func__, nullptr);
}

// The id is raised first because store_stream counts the end command too: after five commands the
// end carries id 6 and the group count becomes 6. It goes through store_cmd_inst, not store_cmd,
// so that closing a group can't trigger another overflow test. The size found for this command
// must not exceed the 16 bytes of cmd, since store_stream reads that many.
void insert_bdc_cmd_end(cmd_id_node* node) {
  node->bd_cmd_id += 1;
  uint32_t cmd[4] = {0, 0, 0, 0};
  set_reg_id_val(cmd, REG_ID_VAL(20, 1), node->bd_cmd_id & 0xFFFFFu);
  set_reg_id_val(cmd, REG_ID_VAL(4, 41), 15);
  set_reg_id_val(cmd, REG_ID_VAL(5, 45), 31);
  store_cmd_inst(cmd, ENGINE_BD);
  // Padding comes last, so that the rounded length includes the end command.
  pad_group(kStreams[ENGINE_BD]);
}

void insert_gdma_cmd_end(cmd_id_node* node) {
  node->gdma_cmd_id += 1;
  uint32_t cmd[4] = {0, 0, 0, 0};
  set_reg_id_val(cmd, REG_ID_VAL(1, 3), 1);
  set_reg_id_val(cmd, REG_ID_VAL(4, 5), 1);
  // The id sits at bit 9, where the GDMA row of kStreams reads it back for the match check.
  set_reg_id_val(cmd, REG_ID_VAL(20, 9), node->gdma_cmd_id & 0xFFFFFu);
  set_reg_id_val(cmd, REG_ID_VAL(4, 32), 6);
  store_cmd_inst(cmd, ENGINE_GDMA);
  pad_group(kStreams[ENGINE_GDMA]);
}

// Ends the current group of both streams but opens no new one: the node's ids and the group number
// stay as they are. The node is checked once, before its first use.
extern "C" void store_cmd_end(void) {
  insert_bdc_cmd_end(checked_node(m_store_node));
  insert_gdma_cmd_end(m_store_node);
}

extern "C" void cmdid_overflow_reset(cmd_id_node* node) {
  // With storing off the node isn't looked at, so it may be null then. In the parallel state the
  // group stays open even past the limit.
  if (!g_store_cmd_enable || checked_node(node)->in_parallel_state) return;
  // One id above the limit is enough to close both streams; an id equal to the limit stays in the
  // group.
  if (node->bd_cmd_id <= CMD_ID_GROUP_LIMIT && node->gdma_cmd_id <= CMD_ID_GROUP_LIMIT) return;
  insert_bdc_cmd_end(node);
  insert_gdma_cmd_end(node);
  // Cleared only after the end commands have used the ids. The next command of each stream then
  // gets id 1, matching the zero counts pushed below for the new group.
  node->gdma_cmd_id = 0;
  node->bd_cmd_id = 0;
  // The next command group runs after this one has ended.
  engine_order_barrier();
  QY_CHECK_ALWAYS(
      m_cmdid_groupnum && m_bdc_group_id && m_gdma_group_id && m_bdc_cmd_len && m_gdma_cmd_len,
      "command-group vectors not handed over");
  *m_cmdid_groupnum += 1;
  m_bdc_group_id->push_back(0);
  m_gdma_group_id->push_back(0);
  m_bdc_cmd_len->push_back(0);
  m_gdma_cmd_len->push_back(0);
}
