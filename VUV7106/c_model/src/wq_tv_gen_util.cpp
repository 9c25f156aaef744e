// Test-vector files of the C model (one node chip) and the fills of test
// data. Files are named by the exported prefix; binary or text follows
// WQ_TV_GEN_DUMP_BIN at set-up.
#include "wq_tv_gen_util.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "backend_assert.h"
#include "cmodel_common.h"
#include "half_number.h"

// Put in front of each file name as it stands, with no separator added: "out/" gives
// "out/wqdnn_reg_0.dat", while "out" gives "outwqdnn_reg_0.dat".
char path_int[WQ_TV_PATH_BYTES];
// Both mode strings are set again by each wq_tv_gen_init and have to agree with g_bBIN_TXT_IND,
// which decides how the data is formatted.
const char* I_FILE_MODE_STR = "rb";
const char* DIFF_MODE_STR = "wb";
// Nonzero means text, 0 means binary.
int g_bBIN_TXT_IND = 0;
// Six pairs of counters, input then output; get_localmem_cur_engine_dump_idx maps engines to
// pairs.
uint32_t localmem_engine_id_dump_num[1][12];
// Indexed by node chip and engine; each block holds NPU_NUM lanes of kLaneWords words, one after
// the other. The blocks are not allocated here, and wq_tv_io_localmem_idx accepts a null at each
// level.
uint32_t*** history_dump_buf_I = nullptr;
uint32_t*** history_dump_buf_O = nullptr;

namespace {

constexpr int kTvEngines = 6;
constexpr int kTvMemKinds = 3;
constexpr uint32_t kLaneWords = LOCAL_MEM_SIZE / 4;
constexpr const char* kEngineLetters[kTvEngines] = {"b", "g", "gde", "sort", "nms", "c"};
// Indexed by engine_id in dump_cmd, which refuses ids above 4. It is one entry shorter than
// kEngineLetters, so the two cannot share a bound.
constexpr uint32_t kCmdBase[5] = {0x58001000u, 0x58000000u, 0x02008000u, 0x02009100u, 0x0200A100u};

// The input and output file of one engine on one kind of memory. The context owns both;
// deinit_dump_context closes them.
struct tv_dump_context {
  uint32_t engine_id;
  uint32_t node_idx;
  char mem_name[1024];
  FILE* input;
  FILE* output;
};

// When set, input files are opened for reading and loaded into memory; otherwise the memory is
// written to them.
bool g_fixed_input = false;
// The host files are not tied to a node chip. This flag makes a repeated set-up keep them, whereas
// the node files are closed and opened afresh.
bool g_host_files_open = false;
FILE* g_wqdnn_reg_host_file = nullptr;
FILE* g_wqdnn_host_data_i_file = nullptr;
FILE* g_wqdnn_host_data_o_file = nullptr;

// Per node chip (one): the files of the set-up table, in its order.
enum tv_node_file {
  TV_REG,
  TV_CMD,
  TV_LOG,
  TV_HAU_I,
  TV_HAU_O,
  TV_BLANE_MASK_I,
  TV_BLANE_MASK_O,
  TV_BLOCAL_I,
  TV_BLOCAL_O,
  TV_GLOCAL_I,
  TV_GLOCAL_O,
  TV_NODE_FILES
};
struct tv_node_file_row {
  // The base name receives "_<node>.dat", and open_text is what a failed open reports. The tensor
  // engine's input has no text because its failure becomes a return value.
  const char* base;
  int mode;  // 0 "w", 1 input read mode or "wb", 2 "wb"
  const char* open_text;
};
// Rows are matched to tv_node_file by position alone, so an entry added or moved in one has to be
// added or moved in the other.
constexpr tv_node_file_row kNodeFiles[TV_NODE_FILES] = {
    {"wqdnn_reg", 0, "(g_wqdnn_reg_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_cmd", 0, "(g_wqdnn_cmd_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_log", 0, "(g_wqdnn_log_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_hau_i", 0, "(g_wqdnn_hau_i_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_hau_o", 0, "(g_wqdnn_hau_o_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_blane_mask_i", 0, "(g_wqdnn_blane_mask_i_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_blane_mask_o", 0, "(g_wqdnn_blane_mask_o_file[node_idx] = fopen(filename, \"w\"))"},
    {"wqdnn_blocal_mem_i", 1, nullptr},
    {"wqdnn_blocal_mem_o", 2, "(g_wqdnn_blocal_mem_o_file[node_idx] = fopen(filename, \"wb\"))"},
    {"wqdnn_glocal_mem_i", 1,
     "(g_wqdnn_glocal_mem_i_file[node_idx] = fopen(filename, I_FILE_MODE_STR))"},
    {"wqdnn_glocal_mem_o", 2, "(g_wqdnn_glocal_mem_o_file[node_idx] = fopen(filename, \"wb\"))"},
};

FILE* g_node_files[1][TV_NODE_FILES];
// Ordered by node chip, memory kind and engine. The MEM_TYPE_ value is itself the middle index, so
// GLOBAL, L2 and STATIC must lie in 0 to 2.
tv_dump_context g_dump_ctx[1][kTvMemKinds][kTvEngines];
local_mem g_mask_te[1];
local_mem g_mask_gdma[1];
bool g_masks_alloc[1];

// The per-chip arrays have a single element, so every entry point that takes a node index has to
// pass this check before using it.
bool tv_node_ok(int node_idx, const char* func) {
  if (node_idx == 0) return true;
  std::printf("%s: node chip %d has no test-vector files (only node chip 0)\n", func, node_idx);
  return false;
}

std::string tv_name(const std::string& name) { return std::string(path_int) + name; }

// Opens a file of the table; a failure is the check named by the open call.
FILE* tv_open(const std::string& filename, const char* mode, const char* open_text) {
  // If the failed check returns, the caller gets a null file, which the writers below test for.
  FILE* f = std::fopen(filename.c_str(), mode);
  if (f == nullptr) QY_ASSERT_AS("wq_tv_gen_init", open_text, false);
  return f;
}

// Takes the slot by reference and leaves it null, so closing the same slot twice does nothing the
// second time.
void tv_close(FILE*& f) {
  if (f != nullptr) std::fclose(f);
  f = nullptr;
}

void tv_write_words_text(FILE* f, const uint32_t* w, uint64_t count, const char* fmt) {
  for (uint64_t i = 0; i < count; ++i) std::fprintf(f, fmt, w[i]);
}

// Loads len bytes; text reads "%x" words until full or the end of the file.
void wq_load_hex(uint8_t* dst, uint64_t len, FILE* dump_file) {
  if (dump_file == nullptr) {
    std::printf("invalid dump file pointer, nothing loaded.\n");
    return;
  }
  if (g_bBIN_TXT_IND) {
    // Bytes beyond the last whole word are not loaded in text mode.
    uint64_t words = len / 4;
    for (uint64_t i = 0; i < words; ++i) {
      unsigned v = 0;
      // The newline in the format skips any run of white space, so blank lines between words do no
      // harm. When the file ends early, the rest of dst keeps its old content.
      if (std::fscanf(dump_file, "%x\n", &v) != 1) {
        std::printf("The data file is ended\n");
        return;
      }
      std::memcpy(dst + i * 4, &v, 4);
    }
    return;
  }
  const size_t got = std::fread(dst, 1, len, dump_file);
  // Reading nothing at all fails the check, while a partial read is only reported and leaves the
  // tail of dst as it was.
  QY_ASSERT_AS(__func__, "fread(dump_buf, 1, len, dump_file)", got != 0);
  if (got < len) std::printf("The data file is ended\n");
}

// The returned context is always that of node chip 0. A bad memory kind or engine yields null even
// where the assertions return.
tv_dump_context* get_dump_context(int engine_id, int mem_type) {
  QY_ASSERT(engine_id < 6);
  if (mem_type < 0 || mem_type > 2) {
    QY_ASSERT_AS_INFO(__func__, "ctx", false, "%s: not support mem_type=%d", __func__, mem_type);
    return nullptr;
  }
  if (engine_id < 0 || engine_id >= kTvEngines) return nullptr;
  return &g_dump_ctx[0][mem_type][engine_id];
}

// Opens one input and one output file per engine. Engine 0 with "ddr" on chip 0 gives
// wqdnn_bddr_i_0.dat and wqdnn_bddr_o_0.dat.
void init_dump_context(int node_idx, int mem_type, const char* mem_name) {
  for (int e = 0; e < kTvEngines; ++e) {
    tv_dump_context& c = g_dump_ctx[node_idx][mem_type][e];
    // This wipes the file pointers without closing them, so deinit_dump_context has to run first,
    // as wq_tv_gen_init arranges.
    std::memset(&c, 0, sizeof(c));
    c.engine_id = static_cast<uint32_t>(e);
    c.node_idx = static_cast<uint32_t>(node_idx);
    std::snprintf(c.mem_name, sizeof(c.mem_name), "%s", mem_name);
    char name[64];
    std::snprintf(name, sizeof(name), "wqdnn_%s%s_%c_%d.dat", kEngineLetters[e], mem_name, 'i',
                  node_idx);
    c.input = tv_open(tv_name(name), g_fixed_input ? I_FILE_MODE_STR : "wb",
                      "(ctx->input_file = fopen(filename, mode))");
    std::snprintf(name, sizeof(name), "wqdnn_%s%s_%c_%d.dat", kEngineLetters[e], mem_name, 'o',
                  node_idx);
    c.output = tv_open(tv_name(name), "wb", "(ctx->output_file = fopen(filename, \"wb\"))");
  }
}

// Host events go to one shared file. The others go to the file of the current node chip, and for a
// chip other than 0 the result is null, which write_event reports.
FILE* reg_file(int to_host) {
  if (to_host) return g_wqdnn_reg_host_file;
  return get_cur_nodechip_idx() == 0 ? g_node_files[0][TV_REG] : nullptr;
}

void write_event(FILE* f, const char* fmt, uint32_t a, uint32_t b) {
  if (f == nullptr) {
    std::printf("test-vector register file is not open\n");
    return;
  }
  std::fprintf(f, fmt, a, b);
}

}  // namespace

void deinit_dump_context(int node_idx, int mem_type) {
  if (!tv_node_ok(node_idx, __func__) || mem_type < 0 || mem_type >= kTvMemKinds) return;
  for (int e = 0; e < kTvEngines; ++e) {
    tv_close(g_dump_ctx[node_idx][mem_type][e].input);
    tv_close(g_dump_ctx[node_idx][mem_type][e].output);
  }
}

// The mode is read when files are opened as well as when data moves, so choose it before
// wq_tv_gen_init and keep it until the files are closed.
extern "C" void enable_fixed_i_tv_mode(void) { g_fixed_input = true; }
extern "C" void disable_fixed_i_tv_mode(void) { g_fixed_input = false; }

// Settles format and prefix first, since every name and open mode below depends on them. It
// returns 1 on success and -1 for a bad chip, an unusable prefix or a tensor engine input that
// cannot be opened. It may be called again: masks and host files are kept, the node and memory
// files start over.
extern "C" int wq_tv_gen_init(int node_idx) {
  if (!tv_node_ok(node_idx, __func__)) return -1;
  const char* bin = std::getenv("WQ_TV_GEN_DUMP_BIN");
  // Binary is the default. Any value atoi reads as 0 selects text, which includes a word such as
  // "no".
  const bool binary = bin == nullptr || std::atoi(bin) != 0;
  I_FILE_MODE_STR = binary ? "rb" : "r";
  DIFF_MODE_STR = binary ? "wb" : "wt";
  g_bBIN_TXT_IND = binary ? 0 : 1;
  // The prefix and every name built from it stay inside their buffers.
  if (std::memchr(path_int, '\0', sizeof(path_int)) == nullptr) {
    std::printf("wq_tv_gen_init: the file-name prefix fills its %d-byte buffer without an end\n",
                WQ_TV_PATH_BYTES);
    return -1;
  }
  // A prefix that is already set wins over the environment. The environment value is stored in
  // path_int, so a later set-up finds the prefix filled and does not look again.
  if (path_int[0] == '\0') {
    if (const char* env = std::getenv("TV_GEN_LOG_PATH")) {
      // A length equal to the buffer size is refused too, because the terminator needs the last
      // byte.
      if (std::strlen(env) >= sizeof(path_int)) {
        std::printf("wq_tv_gen_init: TV_GEN_LOG_PATH is longer than %d bytes\n",
                    WQ_TV_PATH_BYTES - 1);
        return -1;
      }
      std::memcpy(path_int, env, std::strlen(env) + 1);
    }
  }
  // The masks survive a repeated set-up; without the flag each call would allocate them again and
  // lose the earlier memory.
  if (!g_masks_alloc[node_idx]) {
    alloc_local_mem(&g_mask_te[node_idx], NPU_NUM, LOCAL_MEM_SIZE, LOCAL_MEM_BANKS);
    alloc_local_mem(&g_mask_gdma[node_idx], NPU_NUM, LOCAL_MEM_SIZE, LOCAL_MEM_BANKS);
    g_masks_alloc[node_idx] = true;
  }
  // Dump numbering restarts with every set-up.
  std::memset(localmem_engine_id_dump_num[node_idx], 0, sizeof(localmem_engine_id_dump_num[0]));
  if (FILE* cfg = tv_open(tv_name("config_log.dat"), "w", "(fp = fopen(filename, \"w\"))")) {
    // The last field is the size of global memory, or 0 while the node chip reports no status.
    std::fprintf(cfg, " %16.16x %16.16x %16.16llx\n", 1u, 64u,
                 static_cast<unsigned long long>(
                     get_nodechip_status(node_idx) ? cmodel_get_global_mem_size(node_idx) : 0));
    std::fclose(cfg);
  }
  if (!g_host_files_open) {
    g_wqdnn_reg_host_file = tv_open(tv_name("wqdnn_reg_host.dat"), "w",
                                    "(g_wqdnn_reg_host_file = fopen(filename, \"w\"))");
    g_wqdnn_host_data_i_file =
        tv_open(tv_name("wqdnn_host_data_i.dat"), g_fixed_input ? I_FILE_MODE_STR : "wb",
                "(g_wqdnn_host_data_i_file = fopen(filename, mode))");
    g_wqdnn_host_data_o_file = tv_open(tv_name("wqdnn_host_data_o.dat"), "wb",
                                       "(g_wqdnn_host_data_o_file = fopen(filename, \"wb\"))");
    g_host_files_open = true;
  }
  int result = 1;
  // A missing tensor engine input only changes the result; the loop goes on, so the remaining
  // files are still opened and need wq_tv_gen_deinit.
  for (int f = 0; f < TV_NODE_FILES; ++f) {
    const tv_node_file_row& row = kNodeFiles[f];
    const std::string filename =
        tv_name(std::string(row.base) + "_" + std::to_string(node_idx) + ".dat");
    const char* mode = row.mode == 0   ? "w"
                       : row.mode == 2 ? "wb"
                       : g_fixed_input ? I_FILE_MODE_STR
                                       : "wb";
    // The old stream is closed before the same name is opened again; otherwise the handle would
    // leak and its buffered data could land in the new file later.
    tv_close(g_node_files[node_idx][f]);
    if (f == TV_BLOCAL_I) {
      // The tensor engine's input is answered with -1, not the check.
      g_node_files[node_idx][f] = std::fopen(filename.c_str(), mode);
      if (g_node_files[node_idx][f] == nullptr) result = -1;
      continue;
    }
    g_node_files[node_idx][f] = tv_open(filename, mode, row.open_text);
  }
  // Releases the files of an earlier set-up, whose pointers init_dump_context would overwrite. On
  // the first call all slots are null and nothing happens.
  deinit_dump_context(node_idx, MEM_TYPE_GLOBAL);
  deinit_dump_context(node_idx, MEM_TYPE_L2);
  deinit_dump_context(node_idx, MEM_TYPE_STATIC);
  init_dump_context(node_idx, MEM_TYPE_GLOBAL, "ddr");
  init_dump_context(node_idx, MEM_TYPE_L2, "l2");
  init_dump_context(node_idx, MEM_TYPE_STATIC, "smem");
  return result;
}

// Closes the host files as well as those of the chip and frees the masks, so pointers handed out
// by the getters are no longer valid. The prefix, the mode strings and the dump counters stay as
// they are.
extern "C" void wq_tv_gen_deinit(int node_idx) {
  if (!tv_node_ok(node_idx, __func__)) return;
  for (FILE*& f : g_node_files[node_idx]) tv_close(f);
  for (int k = 0; k < kTvMemKinds; ++k) deinit_dump_context(node_idx, k);
  if (g_masks_alloc[node_idx]) {
    free_local_mem(&g_mask_te[node_idx]);
    free_local_mem(&g_mask_gdma[node_idx]);
    g_masks_alloc[node_idx] = false;
  }
  tv_close(g_wqdnn_reg_host_file);
  tv_close(g_wqdnn_host_data_i_file);
  tv_close(g_wqdnn_host_data_o_file);
  g_host_files_open = false;
}

// Writes one line per command word with its address: word 2 of engine 0 is listed at 0x58001000 +
// 8 = 58001008. The length comes from the command itself through get_cmd_bytesize.
extern "C" void dump_cmd(int node_idx, const uint32_t* cmd, unsigned engine_id) {
  if (!tv_node_ok(node_idx, __func__) || cmd == nullptr) return;
  if (engine_id > 4) {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return;
  }
  FILE* f = g_node_files[node_idx][TV_CMD];
  if (f == nullptr) return;
  const uint32_t bytes = get_cmd_bytesize(cmd, static_cast<int>(engine_id));
  for (uint32_t i = 0; i < bytes / 4; ++i)
    std::fprintf(f, "00_%8.8x_%8.8x\n", kCmdBase[engine_id] + 4 * i, cmd[i]);
}

// Only the low 32 bits of the address are written: 0x158000004 appears as 58000004.
extern "C" void wq_wr_tv_dump_reg(uint64_t addr, uint32_t value, int to_host) {
  write_event(reg_file(to_host), "00_%8.8x_%8.8x\n", static_cast<uint32_t>(addr), value);
}

extern "C" void wq_wr_tv_dump_reg_pointer(uint64_t addr, uint32_t value, int to_host) {
  wq_wr_tv_dump_reg(addr, value, to_host);
}

// One wait takes two lines, which belong together and must stay adjacent. The second carries a + b
// - 1 and b: a = 16 and b = 8 give 01_00000017_00000008.
extern "C" void wq_read32_wait_ge_tv(uint64_t addr, uint32_t value, uint32_t a, uint32_t b,
                                     int to_host) {
  FILE* f = reg_file(to_host);
  write_event(f, "01_%8.8x_%8.8x\n", static_cast<uint32_t>(addr), value);
  write_event(f, "01_%8.8x_%8.8x\n", a + b - 1, b);
}

// Same two-line layout as the ge form; only the leading 03 tells them apart.
extern "C" void wq_read32_wait_eq_tv(uint64_t addr, uint32_t value, uint32_t a, uint32_t b,
                                     int to_host) {
  FILE* f = reg_file(to_host);
  write_event(f, "03_%8.8x_%8.8x\n", static_cast<uint32_t>(addr), value);
  write_event(f, "03_%8.8x_%8.8x\n", a + b - 1, b);
}

// A sync has no address or value, so both fields are zero; it goes to the node chip's file and not
// to the host's.
extern "C" void wq_wr_tv_dump_sync(void) { write_event(reg_file(0), "02_%8.8x_%8.8x\n", 0, 0); }

extern "C" void wq_tv_dump_blane_mask(int node_idx, uint64_t mask, int output) {
  if (!tv_node_ok(node_idx, __func__)) return;
  FILE* f = g_node_files[node_idx][output ? TV_BLANE_MASK_O : TV_BLANE_MASK_I];
  if (f != nullptr) std::fprintf(f, "%llx\n", static_cast<unsigned long long>(mask));
}

// len counts bytes. Binary output writes them unchanged, while text output needs whole words and
// pads the last one.
extern "C" void wq_tv_dump_host_data(const uint32_t* data, int output, int len) {
  FILE* f = output ? g_wqdnn_host_data_o_file : g_wqdnn_host_data_i_file;
  if (f == nullptr || data == nullptr || len <= 0) return;
  if (!g_bBIN_TXT_IND) {
    std::fwrite(data, 1, static_cast<size_t>(len), f);
    return;
  }
  tv_write_words_text(f, data, static_cast<uint64_t>(len) / 4, "%8.8x\n");
  const int rest = len % 4;
  if (rest != 0) {
    // Starting from zero pads the missing bytes: with len 10, two words are printed and the last 2
    // bytes fill half of a third. Only those bytes are read, so the copy does not run past the
    // caller's data.
    uint32_t last = 0;
    std::memcpy(&last, reinterpret_cast<const uint8_t*>(data) + (len - rest),
                static_cast<size_t>(rest));
    std::fprintf(f, "%8.8x\n", last);
  }
}

// This getter and the two below lend the stream. It stays owned here and must not be closed by the
// caller, since wq_tv_gen_deinit closes it; before set-up the result is null.
extern "C" FILE* wq_tv_dump_get_log_file(int node_idx) {
  return tv_node_ok(node_idx, __func__) ? g_node_files[node_idx][TV_LOG] : nullptr;
}
extern "C" FILE* wq_tv_dump_get_hau_i_file(int node_idx) {
  return tv_node_ok(node_idx, __func__) ? g_node_files[node_idx][TV_HAU_I] : nullptr;
}
extern "C" FILE* wq_tv_dump_get_hau_o_file(int node_idx) {
  return tv_node_ok(node_idx, __func__) ? g_node_files[node_idx][TV_HAU_O] : nullptr;
}

extern "C" void wq_dump_mem2file(const uint32_t* data, uint64_t len, FILE* file) {
  // Text output prints whole words only, so a length that is not a multiple of 4 would lose its
  // tail.
  QY_ASSERT(len % sizeof(float) == 0);
  if (file == nullptr || data == nullptr) return;
  if (g_bBIN_TXT_IND)
    tv_write_words_text(file, data, len / 4, "%8.8x\n");
  else
    std::fwrite(data, 1, len, file);
}

// Transfers a whole continuous memory and returns 1, or 0 when there is nothing to transfer. The
// file is not rewound, so each call goes on where the last one stopped and a file may hold several
// images in a row.
extern "C" int wq_tv_io_mem(int node_idx, int engine_id, int mem_type, int output) {
  // Local memory is split into lanes and goes through the wq_tv_io_localmem functions.
  if (mem_type == MEM_TYPE_LOCAL) return 0;
  if (!tv_node_ok(node_idx, __func__)) return 0;
  tv_dump_context* ctx = get_dump_context(engine_id, mem_type);
  if (ctx == nullptr) return 0;
  CONTINUOUS_MEM* mem = get_continuous_mem_by_type(node_idx, mem_type);
  if (mem == nullptr || mem->raw_ptr == nullptr) {
    std::printf("wq_tv_io_mem: memory kind %d of node chip %d does not exist\n", mem_type,
                node_idx);
    return 0;
  }
  // The only case in which data flows from file to memory; output is written even in fixed-input
  // mode.
  if (g_fixed_input && !output) {
    if (ctx->input == nullptr) {
      std::printf("invalid dump file pointer, nothing loaded.\n");
      return 0;
    }
    wq_load_hex(mem->raw_ptr, mem->size, ctx->input);
    return 1;
  }
  FILE* f = output ? ctx->output : ctx->input;
  if (f == nullptr) return 0;
  if (g_bBIN_TXT_IND)
    tv_write_words_text(f, reinterpret_cast<const uint32_t*>(mem->raw_ptr), mem->size / 4,
                        "%08x\n");
  else
    std::fwrite(mem->raw_ptr, 1, mem->size, f);
  return 1;
}

extern "C" void wq_tv_io_localmem(local_mem* image, unsigned engine_id, unsigned output,
                                  local_mem* mask) {
  // Engines 2 to 5 are passed over silently, while larger ids go on and meet the check in
  // wq_tv_io_localmem_idx.
  if (engine_id >= 2 && engine_id <= 5) return;
  wq_tv_io_localmem_idx(image, static_cast<int>(engine_id), static_cast<int>(output),
                        get_cur_nodechip_idx(), WQ_TV_NO_INDEX, mask);
}

// Without an index the whole image goes to or from the running file of the engine. With one, an
// input is only remembered in the history buffer, and an output is written to a numbered pair of
// files, data and mask. It returns 1 when done, 0 for a wrong engine and -1 for a bad chip, image,
// mask or file.
extern "C" int wq_tv_io_localmem_idx(local_mem* image, int engine_id, int output, int node_idx,
                                     int index, local_mem* mask) {
  if (engine_id != 0 && engine_id != 1) {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return 0;
  }
  if (!tv_node_ok(node_idx, __func__)) return -1;
  // Images are 64 lanes of a whole local memory; nothing else is read or written.
  auto lanes_ok = [](const local_mem* m) {
    return m != nullptr && m->mem_arr != nullptr && m->count >= NPU_NUM &&
           m->size_per_mem >= LOCAL_MEM_SIZE;
  };
  if (!lanes_ok(image)) {
    std::printf("wq_tv_io_localmem_idx: the image is not a local memory of %d lanes\n", NPU_NUM);
    return -1;
  }
  const bool te = engine_id == 0;
  if (index == WQ_TV_NO_INDEX) {
    FILE* f = g_node_files[node_idx][te ? (output ? TV_BLOCAL_O : TV_BLOCAL_I)
                                        : (output ? TV_GLOCAL_O : TV_GLOCAL_I)];
    // Lanes follow each other in the file without any mark, so reader and writer must agree on the
    // lane count and size.
    for (int lane = 0; lane < NPU_NUM; ++lane) {
      uint8_t* p = image->mem_arr[lane];
      if (g_fixed_input && !output) {
        wq_load_hex(p, LOCAL_MEM_SIZE, f);
      } else if (f != nullptr) {
        if (g_bBIN_TXT_IND)
          tv_write_words_text(f, reinterpret_cast<const uint32_t*>(p), kLaneWords, "%08x\n");
        else
          std::fwrite(p, 1, LOCAL_MEM_SIZE, f);
      }
    }
    return 1;
  }
  uint32_t*** history = output ? history_dump_buf_O : history_dump_buf_I;
  uint32_t* hist =
      history != nullptr && history[node_idx] != nullptr ? history[node_idx][engine_id] : nullptr;
  // A missing history buffer is reported but does not stop the call; an output still writes its
  // two files.
  if (hist == nullptr)
    std::printf("wq_tv_io_localmem_idx: no history buffer for engine %d\n", engine_id);
  // The input is kept in memory only, so this path needs neither a mask nor a file.
  if (!output) {
    if (hist != nullptr)
      for (int lane = 0; lane < NPU_NUM; ++lane)
        std::memcpy(hist + static_cast<size_t>(lane) * kLaneWords, image->mem_arr[lane],
                    LOCAL_MEM_SIZE);
    return 1;
  }
  if (!lanes_ok(mask)) {
    std::printf("wq_tv_io_localmem_idx: the mask is not a local memory of %d lanes\n", NPU_NUM);
    return -1;
  }
  const std::string base = tv_name(te ? "wqdnn_blocal_mem_o" : "wqdnn_glocal_mem_o");
  const std::string tail = "_" + std::to_string(node_idx) + "_" + std::to_string(index) + ".dat";
  // For the tensor engine on chip 0 with index 3 the names are wqdnn_blocal_mem_o_0_3.dat and
  // wqdnn_blocal_mem_o_mask_0_3.dat.
  const std::string data_name = base + tail;
  const std::string mask_name = base + "_mask" + tail;
  FILE* df = std::fopen(data_name.c_str(), DIFF_MODE_STR);
  FILE* mf = std::fopen(mask_name.c_str(), DIFF_MODE_STR);
  // The pair is useful only together, so if one open fails the other file is closed and nothing is
  // written.
  if (df == nullptr || mf == nullptr) {
    tv_close(df);
    tv_close(mf);
    return -1;
  }
  if (te) std::printf("%s %d\n", mask_name.c_str(), node_idx);
  for (int lane = 0; lane < NPU_NUM; ++lane) {
    const auto* words = reinterpret_cast<const uint32_t*>(image->mem_arr[lane]);
    if (hist != nullptr)
      std::memcpy(hist + static_cast<size_t>(lane) * kLaneWords, words, LOCAL_MEM_SIZE);
    wq_dump_mem2file(words, LOCAL_MEM_SIZE, df);
    const uint8_t* m = mask->mem_arr[lane];
    if (g_bBIN_TXT_IND) {
      // Text gives each byte of the lane its own line, 1 for 0xFF and 0 for every other value,
      // nonzero ones included.
      for (uint32_t b = 0; b < LOCAL_MEM_SIZE; ++b)
        std::fprintf(mf, "%1.1x\n", m[b] == 0xFF ? 1u : 0u);
    } else {
      // Binary packs one bit per byte, lowest bit first: byte 37 of a lane is bit 5 of word 1. A
      // lane's mask thus takes LOCAL_MEM_SIZE / 8 bytes.
      uint32_t packed[LOCAL_MEM_SIZE / 32];
      for (uint32_t g = 0; g < LOCAL_MEM_SIZE / 32; ++g) {
        uint32_t v = 0;
        for (uint32_t j = 0; j < 32; ++j)
          if (m[g * 32 + j] == 0xFF) v |= 1u << j;
        packed[g] = v;
      }
      std::fwrite(packed, 1, sizeof(packed), mf);
    }
  }
  std::fclose(df);
  std::fclose(mf);
  return 1;
}

// The masks exist between set-up and wq_tv_gen_deinit and stay owned here. Only engines 0 and 1
// have one; others get null.
extern "C" local_mem* get_local_mem_mask(int node_idx, unsigned engine_id) {
  if (!tv_node_ok(node_idx, __func__) || !g_masks_alloc[node_idx]) return nullptr;
  if (engine_id == 0) return &g_mask_te[node_idx];
  if (engine_id == 1) return &g_mask_gdma[node_idx];
  return nullptr;
}

extern "C" uint32_t get_localmem_cur_engine_dump_idx(unsigned engine_id, int node_idx, int output) {
  // Counter pairs in the order TE, GDMA, engine 5, GDE, SORT, NMS.
  static const int kPair[6] = {0, 1, 3, 4, 5, 2};
  if (engine_id > 5) {
    QY_ASSERT_FAIL_AS(__func__, nullptr);
    return 0;
  }
  if (!tv_node_ok(node_idx, __func__)) return 0;
  // Each pair holds input at the even place and output at the odd one: engine 5 with output uses
  // pair 2, so counter 2 * 2 + 1 = 5.
  uint32_t& c = localmem_engine_id_dump_num[node_idx][2 * kPair[engine_id] + (output ? 1 : 0)];
  // Counting happens before the return, so the first dump after set-up is number 1, and every call
  // uses up a number.
  return ++c;
}

// Ends without a newline, because wqdnn_log_channel_remain goes on writing cells on the same line.
extern "C" void wqdnn_log_occupy_space(FILE* file, int n) {
  if (file == nullptr) return;
  std::fprintf(file, "-------------------");
  std::fprintf(file, "    ");
  for (int i = 0; i < n; ++i) {
    if (i != 0) std::fprintf(file, "    ");
    std::fprintf(file, "--------");
  }
}

// Writes `repeats` lines for each row, and at least one. With count 3 and extra 2, the first line
// has five x cells; the later ones have two dashed cells and then three x cells, so the columns
// still line up.
extern "C" void wqdnn_log_channel_remain(FILE* file, int count, int extra, int rows, int repeats) {
  if (file == nullptr) return;
  for (int r = 0; r < rows; ++r) {
    std::fprintf(file, "xxxxxxxxxxxxxxxxxxx");
    for (int i = 0; i < count + extra; ++i) std::fprintf(file, "    xxxxxxxx");
    std::fprintf(file, "\n");
    for (int k = 1; k < repeats; ++k) {
      wqdnn_log_occupy_space(file, extra);
      for (int i = 0; i < count; ++i) std::fprintf(file, "    xxxxxxxx");
      std::fprintf(file, "\n");
    }
  }
}

// ---- Fill patterns and random data ----

namespace {

uint32_t f32_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// Word j (running index idx) of a pattern of the table; random patterns draw.
uint32_t tv_pattern_word(int pattern, uint32_t j, uint32_t idx, unsigned value) {
  switch (pattern) {
    case 0:
      // The running index goes on across lanes, so each word of an image gets a different value,
      // whereas j starts again in every lane.
      return idx;
    case 2:
      // Cycles through three kinds of word: j = 3, 4, 5 gives 3, 999 and 0xFFFFFFFF. The first
      // kind keeps only the low 8 bits of j.
      return j % 3 == 0 ? (j & 0xFFu) : j % 3 == 1 ? 999u : 0xFFFFFFFFu;
    case 20:
      return value;
    case 3: {
      // The two draws are separate statements because the order of calls inside one expression is
      // not fixed; this way a given seed repeats the same data.
      const int r1 = std::rand();
      const int r2 = std::rand();
      float v;
      if (j % 3 == 0)
        v = static_cast<float>(r1 % 255) + 1.0f + static_cast<float>(r2 % 999) / 1000.0f;
      else if (j % 3 == 1)
        v = -static_cast<float>(r1) + 1.0f + static_cast<float>(r2) / 1000.0f;
      else
        v = static_cast<float>(r1) * 1000.0f + 1.0f + static_cast<float>(r2) / 1000.0f;
      return f32_bits(v);
    }
    // Any unlisted pattern ends here, and callers that have no value to offer for pattern 20 pass
    // -1 to get it.
    default: {
      const int r1 = std::rand();
      const int r2 = std::rand();
      return f32_bits(static_cast<float>(r1) + 1.0f + static_cast<float>(r2) / 1000.0f);
    }
  }
}

uint32_t tv_zero_one() {
  // The draw is 0.0 to 0.9 in steps of 0.1; std::round sends 0.5 upwards, so 0 to 4 become 0.0 and
  // 5 to 9 become 1.0.
  return f32_bits(std::round(static_cast<float>(std::rand() % 10) / 10.0f));
}

// The fills run over NPU_NUM lanes of LOCAL_MEM_SIZE bytes without further checks, so a smaller
// image has to be turned away here.
bool tv_image_ok(const local_mem* m, const char* func) {
  if (m != nullptr && m->mem_arr != nullptr && m->count >= NPU_NUM &&
      m->size_per_mem >= LOCAL_MEM_SIZE)
    return true;
  std::printf("%s: the image is not a local memory of %d lanes\n", func, NPU_NUM);
  return false;
}

uint32_t* lane_words(local_mem* m, int lane) {
  return reinterpret_cast<uint32_t*>(m->mem_arr[lane]);
}

}  // namespace

extern "C" void wq_tv_init_localmem(local_mem* image, int pattern, unsigned value) {
  if (!tv_image_ok(image, __func__)) return;
  for (int lane = 0; lane < NPU_NUM; ++lane) {
    uint32_t* w = lane_words(image, lane);
    for (uint32_t j = 0; j < kLaneWords; ++j)
      w[j] = tv_pattern_word(pattern, j, static_cast<uint32_t>(lane) * kLaneWords + j, value);
  }
}

// Patterns 4, 5, 6, 9 and 10 touch only the given columns. Every other pattern fills the whole
// image and ignores column, length and lanes, though a column or length out of range is still
// refused.
extern "C" void wq_tv_init_part_localmem(local_mem* image, int pattern, int column, int length,
                                         int first_lane, int marked_lane, int end_lane) {
  if (!tv_image_ok(image, __func__)) return;
  if (column < 0 || column >= static_cast<int>(kLaneWords) || length < 0) {
    std::printf("%s: column %d and length %d lie outside a lane of %u words\n", __func__, column,
                length, kLaneWords);
    return;
  }
  // Length 0 means up to the end of the lane, and a longer run is cut there: column 10 with length
  // 0 covers kLaneWords - 10 words.
  uint32_t n = length == 0 ? kLaneWords : static_cast<uint32_t>(length);
  if (static_cast<uint32_t>(column) + n > kLaneWords)
    n = kLaneWords - static_cast<uint32_t>(column);
  const uint32_t c0 = static_cast<uint32_t>(column);
  const bool ranged = pattern == 4 || pattern == 5 || pattern == 6 || pattern == 9 || pattern == 10;
  if (ranged)
    QY_ASSERT_AS_INFO(__func__, "init_len < LOCAL_MEM_SIZE / 4",
                      length < static_cast<int>(kLaneWords), "init len too large\r\n");
  if (!ranged) {
    for (int lane = 0; lane < NPU_NUM; ++lane) {
      uint32_t* w = lane_words(image, lane);
      // Pattern 20 needs a value, which this function does not receive, so it is turned into the
      // random default.
      for (uint32_t j = 0; j < kLaneWords; ++j)
        w[j] = tv_pattern_word(pattern == 20 ? -1 : pattern, j,
                               static_cast<uint32_t>(lane) * kLaneWords + j, 0);
    }
    return;
  }
  // Pattern 4 covers the columns in every lane; the lane arguments do not matter to it.
  if (pattern == 4) {
    for (int lane = 0; lane < NPU_NUM; ++lane) {
      uint32_t* w = lane_words(image, lane);
      for (uint32_t j = c0; j < c0 + n; ++j) w[j] = tv_zero_one();
    }
    return;
  }
  // Patterns 9 and 10 clear up to four words; a shorter run is cleared whole, which keeps the
  // subtraction below from wrapping.
  const uint32_t four = n < 4 ? n : 4;
  for (int l = first_lane; l < end_lane; ++l) {
    // Lane numbers wrap round in both directions: -1 is lane NPU_NUM - 1 and NPU_NUM is lane 0.
    // The second remainder is needed because % keeps the sign of a negative l.
    uint32_t* w = lane_words(image, ((l % NPU_NUM) + NPU_NUM) % NPU_NUM);
    for (uint32_t j = c0; j < c0 + n; ++j)
      w[j] = pattern == 5 ? 0u : pattern == 6 ? 0x3F800000u : tv_zero_one();
    // The comparisons use the number before wrapping. Pattern 9 clears the start of the run in the
    // first lane, pattern 10 its end in the marked lane; both come after the fill, which would
    // otherwise overwrite the zeros.
    if (pattern == 9 && l == first_lane)
      for (uint32_t j = c0; j < c0 + four; ++j) w[j] = 0;
    if (pattern == 10 && l == marked_lane)
      for (uint32_t j = c0 + n - four; j < c0 + n; ++j) w[j] = 0;
  }
}

extern "C" void wq_tv_init_mem(uint32_t* buffer, int len, int pattern) {
  if (buffer == nullptr || len <= 0) return;
  // len counts bytes; up to three bytes left over at the end are not touched.
  const uint32_t words = static_cast<uint32_t>(len) / 4;
  for (uint32_t j = 0; j < words; ++j)
    buffer[j] = tv_pattern_word(pattern == 20 ? -1 : pattern, j, j, 0);
}

// Fills len bytes with elements whose width and range follow from type. About half the elements of
// types 4 and 11 to 16 are zero, decided by the low bit of r. Each element uses two draws whatever
// its type.
extern "C" void wq_tv_init_mem_by_mask_index(void* buffer, int len, int type, unsigned modulus) {
  if (buffer == nullptr || len <= 0) return;
  // Only types 17 to 19 divide by the modulus; the others ignore it, so 0 is fine for them.
  if (modulus == 0 && type >= 17 && type <= 19) {
    std::printf("%s: a modulus of 0 cannot bound type %d\n", __func__, type);
    return;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  int done = 0;
  while (done < len) {
    const int r = std::rand();
    int r2 = 0;
    float cand;
    if (r & 1) {
      r2 = std::rand();
      // Never zero: r2 % 133 is at most 132, which puts the value between 1.0 and 13.0.
      cand = static_cast<float>(r2 % 133) / 11.0f + 1.0f;
    } else {
      // Zeros come with either sign, so code that tests for zero by its bits meets both forms.
      cand = (std::rand() & 1) ? 0.0f : -0.0f;
    }
    uint8_t bytes[4] = {0, 0, 0, 0};
    int width = 4;
    uint32_t v32 = 0;
    switch (type) {
      case 4:
        v32 = f32_bits(cand);
        break;
      case 11:
        v32 = half_number::fp16_ieee_narrow(cand), width = 2;
        break;
      case 12:
        v32 = half_number::bf16_narrow_flush_denormal(f32_bits(cand)), width = 2;
        break;
      case 13:
        // The + 1 keeps the odd case away from zero: types 13, 14 and 16 yield 1 to 255, 1 to
        // 65535 and 1 to 262140.
        v32 = (r & 1) ? static_cast<uint32_t>(r2 % 255 + 1) : 0u, width = 1;
        break;
      case 14:
        v32 = (r & 1) ? static_cast<uint32_t>(r2 % 65535 + 1) : 0u, width = 2;
        break;
      case 16:
        v32 = (r & 1) ? static_cast<uint32_t>(r2 % 262140 + 1) : 0u;
        break;
      case 17:
        // The remainder is cut to the element's width: with a modulus of 300, a remainder of 260
        // is stored in one byte as 4.
        v32 = static_cast<uint32_t>(r) % modulus, width = 1;
        break;
      case 18:
        v32 = static_cast<uint32_t>(r) % modulus, width = 2;
        break;
      case 19:
        v32 = static_cast<uint32_t>(r) % modulus;
        break;
      default:
        v32 = static_cast<uint32_t>(r);
        break;
    }
    // The narrow types take the first bytes of v32, which hold its low part on a little-endian
    // host.
    std::memcpy(bytes, &v32, 4);
    // The last element is cut to fit: a len of 7 with 4-byte elements writes 4 bytes and then 3.
    const int take = len - done < width ? len - done : width;
    std::memcpy(out + done, bytes, static_cast<size_t>(take));
    done += take;
  }
}

// Fills the same byte range in each lane. The random sequence runs on from lane to lane and is not
// restarted, so the lanes do not repeat one another by design of the draw.
extern "C" void wq_tv_init_lmem_by_mask_index(local_mem* image, int offset, int len, int type,
                                              unsigned modulus) {
  if (!tv_image_ok(image, __func__)) return;
  // The sum is taken in 64 bits, so two large ints cannot overflow and slip under the limit. A len
  // of 0 passes and fills nothing.
  if (offset < 0 || len < 0 ||
      static_cast<uint64_t>(offset) + static_cast<uint64_t>(len) > LOCAL_MEM_SIZE) {
    std::printf("%s: bytes %d to %d lie outside a lane\n", __func__, offset, offset + len);
    return;
  }
  for (int lane = 0; lane < NPU_NUM; ++lane)
    wq_tv_init_mem_by_mask_index(image->mem_arr[lane] + offset, len, type, modulus);
}
