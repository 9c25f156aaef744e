// Recording stub of an outside chip backend. One source, built once per
// chip (STUB_7102, STUB_7104, STUB_5180, STUB_CORVID2) with that chip's
// entry points and parameter lists; an entry a chip does not have is not
// exported, so a binding that calls it ends the process. The kernel entries
// of the QY7102, QY7104 and QY5180 are generated from the chip's row list
// (gen_stub_entries.py) and included at the end.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "backend_stub_record.h"
#include "fw_fullnet_tensor_info.h"
#include "graph/qycompiler_basics.h"
#include "layers/qycompiler_general_buffer_info.h"

namespace {

std::vector<stub_call>& calls() {
  static std::vector<stub_call> log;
  return log;
}

int64_t scripted_result = 0;

// The global memory cmodel_init asks for: the compile stores coefficients
// and reads results through get_global_memaddr.
// A mapping rather than a heap block: the device's 4 GB are zero without
// being written, and only the pages the compile touches cost anything (a
// zero-filled vector wrote all of them at every cmodel_init).
class device_memory {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  uint8_t* data() const { return data_; }
  void assign_zeroed(size_t size) {
    release();
    if (size == 0) return;
    void* at = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (at == MAP_FAILED) {
      fprintf(stderr, "backend stand-in: cannot map %zu bytes of global memory\n", size);
      abort();
    }
    data_ = static_cast<uint8_t*>(at);
    size_ = size;
  }
  void release() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
  }
  // One past the last non-zero byte. Only pages that are present or
  // swapped out (/proc/self/pagemap) can hold one: a page never touched
  // reads as zero, so it is not read; without the page map every byte is.
  size_t used() const {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t pages = (size_ + page - 1) / page;
    std::vector<uint64_t> map(pages, ~uint64_t{0});
    const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(data_) / page * 8);
      const size_t bytes = pages * 8;
      size_t got = 0;
      while (got < bytes) {
        const ssize_t n = pread(fd, reinterpret_cast<char*>(map.data()) + got, bytes - got,
                                at + static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      close(fd);
      if (got < bytes) map.assign(pages, ~uint64_t{0});
    }
    constexpr uint64_t kPresentOrSwapped = (uint64_t{1} << 63) | (uint64_t{1} << 62);
    for (size_t p = pages; p-- > 0;) {
      if ((map[p] & kPresentOrSwapped) == 0) continue;
      size_t end = std::min(size_, (p + 1) * page);
      while (end > p * page && data_[end - 1] == 0) --end;
      if (end > p * page) return end;
    }
    return 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

device_memory& global_memory() {
  static device_memory memory;
  return memory;
}

// The stand-in's device holds 4 GiB: a larger cmodel_init keeps no memory,
// and its address is then refused instead of answered by a script.
constexpr uint64_t kMaxGlobalMemory = uint64_t{1} << 32;
uint64_t refused_global_memory = 0;

void init_global_memory(uint64_t size) {
  refused_global_memory = size > kMaxGlobalMemory ? size : 0;
  if (refused_global_memory == 0) global_memory().assign_zeroed(static_cast<size_t>(size));
}

// Counting mode: the stub makes its own nodes, each with a cycle sum that
// the test layer and tensor classes add to through stub_charge_cycles.
struct counting_node {
  uint64_t cycles = 0;
};
bool counting = false;
std::map<void*, counting_node*>& counting_nodes() {
  static std::map<void*, counting_node*> nodes;
  return nodes;
}
counting_node* counted(void* node) {
  auto it = counting_nodes().find(node);
  return it == counting_nodes().end() ? nullptr : it->second;
}

// Bytes read through pointer arguments, per call index, where an entry keeps them.
std::map<int, std::vector<uint8_t>>& blobs() {
  static std::map<int, std::vector<uint8_t>> kept;
  return kept;
}

template <typename T>
void push(stub_call& call, T value) {
  static_assert(sizeof(T) <= 8, "one register-sized argument");
  stub_arg arg{static_cast<uint32_t>(sizeof(T)), 0};
  memcpy(&arg.bits, &value, sizeof(T));
  if (call.nargs < STUB_MAX_ARGS) call.args[call.nargs] = arg;
  ++call.nargs;
}

bool is_encoder(const char* symbol) {
  const size_t len = strlen(symbol), tail = strlen("_gen_cmd");
  return len >= tail && strcmp(symbol + len - tail, "_gen_cmd") == 0;
}

void issue_command(const char* symbol);

// With QY7104_STUB_RECORD_DIR set, the Corvid2 stand-in lists the symbol of
// every call it takes in "calls.txt" of that folder, one a line: its
// entries emit no commands to leave.
[[maybe_unused]] void list_call(const char* symbol) {
  static FILE* list = [] {
    const char* dir = getenv("QY7104_STUB_RECORD_DIR");
    if (dir == nullptr || *dir == '\0') return static_cast<FILE*>(nullptr);
    FILE* f = fopen((std::string(dir) + "/calls.txt").c_str(), "w");
    if (f == nullptr) fprintf(stderr, "backend stand-in: cannot write %s/calls.txt\n", dir);
    return f;
  }();
  if (list != nullptr) {
    fputs(symbol, list);
    fputc('\n', list);
    fflush(list);
  }
}

// Records the call; an encoder (a "_gen_cmd" entry) also issues its command.
template <typename... A>
stub_call& record(const char* symbol, A... args) {
  stub_call call{};
  strncpy(call.symbol, symbol, sizeof(call.symbol) - 1);
  (push(call, args), ...);
  calls().push_back(call);
#ifdef STUB_CORVID2
  list_call(symbol);
#endif
  if (is_encoder(symbol)) issue_command(symbol);
  return calls().back();
}

// An element count read from an integer argument; values a test could not
// have meant as a count keep nothing.
[[maybe_unused]] size_t count_of(int32_t value, size_t per_unit) {
  return value >= 0 && value <= 64 ? static_cast<size_t>(value) * per_unit : 0;
}

struct kept_array {
  const void* data;
  size_t elem_size;
  size_t count;
};

// Keeps the contents of the pointer arguments of the last recorded call, one
// after the other; a null pointer keeps nothing.
[[maybe_unused]] void keep_arrays(std::initializer_list<kept_array> arrays) {
  std::vector<uint8_t> bytes;
  for (const kept_array& a : arrays) {
    if (a.data == nullptr) continue;
    const uint8_t* p = static_cast<const uint8_t*>(a.data);
    bytes.insert(bytes.end(), p, p + a.elem_size * a.count);
  }
  blobs()[static_cast<int>(calls().size()) - 1] = std::move(bytes);
}

// Command issue of the QY7104, QY5180 and QY7102 stand-ins: while storing
// is allowed, every kernel and encoder call appends one command of the
// chip's fixed size (32 words on the QY7104: the call's index, the FNV-1a
// hash of its symbol, zeros) to the compute (BDC) or DMA (GDMA, the
// "_gen_cmd" encoders) buffer, and counts it in the engine's total id and in
// the current command group.
struct command_sink {
  bool storing = false;
  std::vector<uint32_t>* words[2] = {nullptr, nullptr};  // GDMA, BDC
  uint32_t* total[2] = {nullptr, nullptr};
  std::vector<uint32_t>* groups[2] = {nullptr, nullptr};
};
command_sink& sink() {
  static command_sink s;
  return s;
}
[[maybe_unused]] constexpr size_t kCommandWords = 32;
// The QY7102's commands: 256-byte compute and 64-byte DMA commands. Its DMA
// encoders fill the slot get_command handed out; qycompiler_issue_command
// then appends that command (the encoder's call index and symbol hash).
[[maybe_unused]] constexpr size_t kQy7102CommandWords[2] = {16, 64};  // GDMA, BDC
[[maybe_unused]] std::vector<uint32_t>& qy7102_filled_slot() {
  static std::vector<uint32_t> slot;
  return slot;
}
// The QY5180's commands: 112-byte compute commands, as the model writer
// counts them for the chip, and 64-byte DMA commands.
[[maybe_unused]] constexpr size_t kQy5180CommandWords[2] = {16, 28};  // GDMA, BDC

[[maybe_unused]] uint32_t symbol_hash(const char* symbol) {
  uint32_t h = 2166136261u;
  for (const char* c = symbol; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
  return h;
}

// With QY7104_STUB_RECORD_DIR set, the stand-in also leaves what a compile
// handed it in that folder, for tests that run a whole tool: every command
// it appends, in order ("gdma.cmd", "bdc.cmd"), and the global memory up to
// its last non-zero byte when the C model is released ("global.mem").
[[maybe_unused]] void leave_file(const char* name, const void* data, size_t size,
                                 const char* mode) {
  const char* dir = getenv("QY7104_STUB_RECORD_DIR");
  if (dir == nullptr || *dir == '\0') return;
  const std::string path = std::string(dir) + "/" + name;
  FILE* f = fopen(path.c_str(), mode);
  if (f == nullptr) {
    fprintf(stderr, "backend stand-in: cannot write %s\n", path.c_str());
    return;
  }
  const size_t written = size > 0 ? fwrite(data, 1, size, f) : 0;
  if (fclose(f) != 0 || written != size) {
    fprintf(stderr, "backend stand-in: short write to %s\n", path.c_str());
  }
}

// The bytes of [addr, addr + size) in the global memory, or null.
[[maybe_unused]] uint8_t* device_range(uint64_t addr, uint64_t size) {
  constexpr uint64_t kStart = 0x100000000ull;
  device_memory& memory = global_memory();
  if (addr < kStart || size == 0) return nullptr;
  const uint64_t offset = addr - kStart;
  if (offset > memory.size() || size > memory.size() - offset) return nullptr;
  return memory.data() + offset;
}

// The memory up to its last non-zero byte, once, while it is there.
[[maybe_unused]] void leave_global_memory() {
#ifdef STUB_7104
  const device_memory& memory = global_memory();
  const size_t used = memory.used();
  if (used > 0) leave_file("global.mem", memory.data(), used, "wb");
#endif
}

void issue_command(const char* symbol) {
#if defined(STUB_7104) || defined(STUB_5180) || defined(STUB_7102)
  command_sink& s = sink();
  const int engine = is_encoder(symbol) ? 0 : 1;  // GDMA, BDC
#ifdef STUB_7102
  if (engine == 0) {
    qy7102_filled_slot().assign(kQy7102CommandWords[0], 0);
    qy7102_filled_slot()[0] = static_cast<uint32_t>(calls().size() - 1);
    qy7102_filled_slot()[1] = symbol_hash(symbol);
    return;
  }
  if (strcmp(symbol, "get_command") == 0 || strcmp(symbol, "atomic_global_dma") == 0) return;
  const bool issue = strcmp(symbol, "qycompiler_issue_command") == 0;
  const int appended = issue ? 0 : 1;
  std::vector<uint32_t> cmd;
  if (issue) {
    cmd.swap(qy7102_filled_slot());  // an issue without a filled slot appends nothing
  } else {
    cmd.assign(kQy7102CommandWords[1], 0);
    cmd[0] = static_cast<uint32_t>(calls().size() - 1);
    cmd[1] = symbol_hash(symbol);
  }
  if (cmd.empty() || !s.storing || s.words[appended] == nullptr) return;
#else
  const int appended = engine;
  if (!s.storing || s.words[appended] == nullptr) return;
#ifdef STUB_5180
  std::vector<uint32_t> cmd(kQy5180CommandWords[appended], 0);
#else
  std::vector<uint32_t> cmd(kCommandWords, 0);
#endif
  cmd[0] = static_cast<uint32_t>(calls().size() - 1);
  cmd[1] = symbol_hash(symbol);
#endif
  s.words[appended]->insert(s.words[appended]->end(), cmd.begin(), cmd.end());
  leave_file(appended == 0 ? "gdma.cmd" : "bdc.cmd", cmd.data(), cmd.size() * sizeof(uint32_t),
             "ab");
  if (s.total[appended] != nullptr) ++*s.total[appended];
  if (s.groups[appended] != nullptr && !s.groups[appended]->empty()) ++s.groups[appended]->back();
#else
  (void)symbol;
#endif
}

template <typename R>
R result() {
  if constexpr (std::is_pointer<R>::value) {
    return reinterpret_cast<R>(static_cast<uintptr_t>(scripted_result));
  } else {
    return static_cast<R>(scripted_result);
  }
}

}  // namespace

#define REC(...) record(__func__ __VA_OPT__(, ) __VA_ARGS__)

typedef uint32_t u32;
typedef uint64_t u64;
// The command-id node is only passed through: an opaque pointer here.
struct stub_node;
typedef stub_node node_t;
typedef fw_fullnet_tensor_info_t info_t;

extern "C" {

int stub_call_count(void) { return static_cast<int>(calls().size()); }
const stub_call* stub_call_at(int index) {
  if (index < 0 || index >= static_cast<int>(calls().size())) return nullptr;
  return &calls()[index];
}
void stub_reset(void) {
  calls().clear();
  blobs().clear();
  scripted_result = 0;
}
void stub_set_result(int64_t value) { scripted_result = value; }
void stub_count_cycles(int on) { counting = on != 0; }
void stub_charge_cycles(void* node, int64_t cycles) {
  if (counting_node* own = counted(node)) own->cycles += static_cast<uint64_t>(cycles);
}

// Entry points every chip has.
void allow_store_cmd(void) {
  REC();
  sink().storing = true;
}
void forbid_store_cmd(void) {
  REC();
  sink().storing = false;
}
void enable_profile(int on, FILE* f) { REC(on, f); }
void use_atomic_cmodel(void) { REC(); }
void forbid_atomic_cmodel(void) { REC(); }
// The compiler hands over its id counters, its per-group command counts and
// its word buffers (std::vector<uint32_t>).
void set_total_id_ptr(u32* gdma, u32* bdc, void* node, void* gg, void* bg, int* n) {
  REC(gdma, bdc, node, gg, bg, n);
  sink().total[0] = gdma;
  sink().total[1] = bdc;
  sink().groups[0] = static_cast<std::vector<uint32_t>*>(gg);
  sink().groups[1] = static_cast<std::vector<uint32_t>*>(bg);
}
void set_cmd_buffer_ptr(void* gdma, void* bdc) {
  REC(gdma, bdc);
  sink().words[0] = static_cast<std::vector<uint32_t>*>(gdma);
  sink().words[1] = static_cast<std::vector<uint32_t>*>(bdc);
}
void* create_cmd_id_node(void) {
  REC();
  if (counting) {
    counting_node* node = new counting_node();
    counting_nodes()[node] = node;
    return node;
  }
  return result<void*>();
}
void destroy_cmd_id_node(void* node) {
  REC(node);
  if (counting_node* own = counted(node)) {
    counting_nodes().erase(node);
    delete own;
  }
}
void reset_cmd_id(void* node) {
  REC(node);
  if (counting_node* own = counted(node)) own->cycles = 0;
}
void set_cmd_id_prefix(void* node, const char* prefix) { REC(node, prefix); }
u64 get_cmd_id_cycle(void* node) {
  REC(node);
  if (counting_node* own = counted(node)) return own->cycles;
  return result<u64>();
}
void* get_global_memaddr(int node) {
  REC(node);
  if (refused_global_memory != 0) {
    fprintf(stderr,
            "backend stand-in: cmodel_init asked for %llu bytes of global memory; the stand-in "
            "holds at most 4 GiB\n",
            static_cast<unsigned long long>(refused_global_memory));
    abort();
  }
  if (!global_memory().empty()) return global_memory().data();
  return result<void*>();
}
// Host copies reach the global memory (device addresses start at
// 0x100000000) where it holds the whole range; any other copy is only recorded.
void host_dma_copy_d2s_cmodel(void* dst, u64 addr, u64 size, int node) {
  REC(dst, addr, size, node);
  if (uint8_t* at = device_range(addr, size); at != nullptr && dst != nullptr) {
    memcpy(dst, at, static_cast<size_t>(size));
  }
}
void host_dma_copy_s2d_cmodel(u64 addr, const void* src, u64 size, int node) {
  REC(addr, src, size, node);
  if (uint8_t* at = device_range(addr, size); at != nullptr && src != nullptr) {
    memcpy(at, src, static_cast<size_t>(size));
  }
}
// A stand-in runs no command, so its comparison entries compare nothing:
// they record the call and answer the scripted result. This entry, which no
// chip backend has, lets the core know it (nothing compared is counted).
int backend_compares_nothing(void) { return 1; }
int array_cmp(float* exp, float* got, int len, const char* info, float delta) {
  REC(exp, got, len, info, delta);
  return result<int>();
}
int array_cmp_fix8b(void* exp, void* got, int sign, int len, const char* info, int delta) {
  REC(exp, got, sign, len, info, delta);
  return result<int>();
}
int array_cmp_fix16b(void* exp, void* got, int sign, int len, const char* info, int delta) {
  REC(exp, got, sign, len, info, delta);
  return result<int>();
}
// The QY7102's move encoders have lists of their own (its row list).
#ifndef STUB_7102
void* tensor_stride_move_gen_cmd(int la, int li, u64 sa, int n, int c, int h, int w, u32 sn, u32 sc,
                                 u32 sh, u32 sw, u32 dn, u32 dc, u32 dh, u32 dw, int f, int d,
                                 int x, node_t* node) {
  REC(la, li, sa, n, c, h, w, sn, sc, sh, sw, dn, dc, dh, dw, f, d, x, node);
  return result<void*>();
}
void* tensor_compact_move_gen_cmd(int la, int li, u64 sa, int n, int c, int h, int w, int format,
                                  int dir, int x, node_t* node) {
  REC(la, li, sa, n, c, h, w, format, dir, x, node);
  return result<void*>();
}
#endif

#if !defined(STUB_CORVID2) && !defined(STUB_7102)
void tensor_general_move_gen_cmd(u64 sa, int si, int sn, int sc, int sh, int sw, u32 ssn, u32 ssc,
                                 u32 ssh, u32 ssw, int sf, u64 da, int di, int dn, int dc, int dh,
                                 int dw, u32 dsn, u32 dsc, u32 dsh, u32 dsw, int x, int y, int z,
                                 node_t* node) {
  REC(sa, si, sn, sc, sh, sw, ssn, ssc, ssh, ssw, sf, da, di, dn, dc, dh, dw, dsn, dsc, dsh, dsw, x,
      y, z, node);
}
#endif
#ifndef STUB_CORVID2
void get_local_mem_tensor_data(void* p, int n, int c, int h, int w, int node, u32 off, u32 npu,
                               bool aligned, bool flag) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag);
}
void set_local_mem_tensor_data(void* p, int n, int c, int h, int w, int node, u32 off, u32 npu,
                               bool aligned, bool flag) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag);
}
void get_local_mem_tensor_data_fix8b(void* p, int n, int c, int h, int w, int node, u32 off,
                                     u32 npu, bool aligned, bool flag, u32* stride, int sign) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag, stride, sign);
}
void get_local_mem_tensor_data_fix16b(void* p, int n, int c, int h, int w, int node, u32 off,
                                      u32 npu, bool aligned, bool flag, u32* stride, int sign) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag, stride, sign);
}
void set_local_mem_tensor_data_fix8b(void* p, int n, int c, int h, int w, int node, u32 off,
                                     u32 npu, bool aligned, bool flag, u32* stride, int sign) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag, stride, sign);
}
void set_local_mem_tensor_data_fix16b(void* p, int n, int c, int h, int w, int node, u32 off,
                                      u32 npu, bool aligned, bool flag, u32* stride, int sign) {
  REC(p, n, c, h, w, node, off, npu, aligned, flag, stride, sign);
}
void qy_stas_dump(void* node) { REC(node); }
void qy_flops_dump(int64_t flops, void* node) { REC(flops, node); }
void qy_stas_reset(void) { REC(); }
void qy_set_profile_dump(bool on) { REC(on); }
void qy_set_profile_path(const char* dir) { REC(dir); }
#endif

#ifdef STUB_7102
int cmodel_init(int a, int b, u64 size) {
  REC(a, b, size);
  // Zero-filled, as a fresh device.
  init_global_memory(size);
  return 0;
}
void cmodel_deinit(void) {
  REC();
  global_memory().release();
}
#else
int cmodel_init(int node, u64 size) {
  REC(node, size);
  // Zero-filled, as a fresh device.
  init_global_memory(size);
  // A tool may end without releasing the C model.
  static const bool registered = atexit(leave_global_memory) == 0;
  (void)registered;
  return 0;
}
void cmodel_deinit(int node) {
  REC(node);
  leave_global_memory();
  global_memory().release();
}
#endif

#if defined(STUB_7104) || defined(STUB_5180) || defined(STUB_CORVID2)
void allow_atomic_cmodel_assert(void) { REC(); }
void forbid_atomic_cmodel_assert(void) { REC(); }
#endif

#if defined(STUB_5180) || defined(STUB_CORVID2)
void cmd_id_divide(void* node, void* a, void* b) { REC(node, a, b); }
void cmd_id_merge(void* node, void* a, void* b) { REC(node, a, b); }
#endif

#if defined(STUB_7102) || defined(STUB_7104)
void __cmd_id_divide(void* node, void* a, void* b) { REC(node, a, b); }
void __cmd_id_merge(void* node, void* a, void* b) { REC(node, a, b); }
void __set_fw_profile(bool on, FILE* f) { REC(on, f); }
#endif

#if defined(STUB_CORVID2) || defined(STUB_7104)
// Entries of each reference table the next dynamic runs keep; 0: none.
static int dynamic_table_len = 0;
void stub_keep_dynamic_io(int table_len) { dynamic_table_len = table_len; }
// When a test asked for them: the descriptions, then the first
// dynamic_table_len entries of each reference table, as the last call's blob.
static void keep_dynamic_io(int in_num, const info_t* in, int out_num, const info_t* out,
                            const void* p, const void* q) {
  if (dynamic_table_len <= 0) return;
  const size_t n = static_cast<size_t>(dynamic_table_len);
  std::vector<uint8_t> bytes((in_num + out_num) * sizeof(info_t) + 2 * n * sizeof(void*));
  uint8_t* at = bytes.data();
  if (in_num > 0) memcpy(at, in, in_num * sizeof(info_t));
  at += in_num * sizeof(info_t);
  if (out_num > 0) memcpy(at, out, out_num * sizeof(info_t));
  at += out_num * sizeof(info_t);
  for (const void* table : {p, q}) {
    if (table != nullptr) memcpy(at, table, n * sizeof(void*));
    at += n * sizeof(void*);
  }
  blobs()[static_cast<int>(calls().size()) - 1] = std::move(bytes);
}
#endif

#ifdef STUB_7102
void nodechip_dynamic_fullnet_compile_v2(const void* ir, u64 low, u64 a, u64 b, int in_num,
                                         const info_t* in, int out_num, info_t* out, node_t* node,
                                         u64 reserved, u32 flag, void* x, void volatile** p,
                                         void volatile** q) {
  REC(ir, low, a, b, in_num, in, out_num, out, node, reserved, flag, x, p, q);
}
#endif

#ifdef STUB_7104
void nodechip_dynamic_fullnet_compile_v2(const void* ir, u64 low, u32 regions, const u64* limits,
                                         const u64* offsets, u64 low_offset, int in_num,
                                         const info_t* in, int out_num, info_t* out, node_t* node,
                                         u64 reserved, u32 flag, void* x, void volatile** p,
                                         void volatile** q) {
  stub_call& call = REC(ir, low, regions, limits, offsets, low_offset, in_num, in, out_num, out,
                        node, reserved, flag, x, p, q);
  call.nextra = 2;
  call.extra[0] = limits[0];
  call.extra[1] = offsets[0];
  keep_dynamic_io(in_num, in, out_num, out, p, q);
}
void general_matrix_move_gen_cmd(int la, int li, u64 sa, int a, int b, int c, u32 d, int e, int f,
                                 int g, int h, node_t* node) {
  REC(la, li, sa, a, b, c, d, e, f, g, h, node);
}
// The data split of a global 8-bit convolution: the fourth result (parts of
// one lane's output channels) is the scripted value, 1 when none is set.
// The compiler passes 0 in the two reserved arguments; a call with other
// values (the binding's own argument check) gets its record only.
int nodechip_global_conv_data_split_fix8b(int n, int ic, int ih, int iw, int oc, int oh, int ow,
                                          int g, int kh, int kw, int dh, int dw, int sh, int sw,
                                          int bias_mode, int x, int y, int* r0, int* r1, int* r2,
                                          int* r3) {
  REC(n, ic, ih, iw, oc, oh, ow, g, kh, kw, dh, dw, sh, sw, bias_mode, x, y, r0, r1, r2, r3);
  if (x == 0 && y == 0) {
    *r0 = *r1 = *r2 = 1;
    *r3 = scripted_result > 0 ? static_cast<int>(scripted_result) : 1;
  }
  return result<int>();
}
#endif

#ifdef STUB_CORVID2
void load_lookup_tables(void) { REC(); }
void* tensor_general_move_gen_cmd(u64 sa, int si, int sn, int sc, int sh, int sw, u32 ssn, u32 ssc,
                                  u32 ssh, u32 ssw, int sf, u64 da, int di, int dn, int dc, int dh,
                                  int dw, u32 dsn, u32 dsc, u32 dsh, u32 dsw, int x, int y,
                                  node_t* node) {
  REC(sa, si, sn, sc, sh, sw, ssn, ssc, ssh, ssw, sf, da, di, dn, dc, dh, dw, dsn, dsc, dsh, dsw, x,
      y, node);
  return result<void*>();
}
void get_local_mem_tensor_data(void* p, int node, u32 n, u32 c, u32 h, u32 w, u32 addr, int layout,
                               const void* stride, int prec, bool flag) {
  REC(p, node, n, c, h, w, addr, layout, stride, prec, flag);
}
void set_local_mem_tensor_data(void* p, int node, u32 n, u32 c, u32 h, u32 w, u32 addr, int layout,
                               const void* stride, int prec, u64 mask, bool use_mask, bool flag) {
  REC(p, node, n, c, h, w, addr, layout, stride, prec, mask, use_mask, flag);
}
void store_cmd_end(void) { REC(); }
void set_cmd_len_ptr(void* gdma, void* bdc) { REC(gdma, bdc); }
void wq_stas_dump(void* node) { REC(node); }
void wq_flops_dump(int64_t flops, void* node) { REC(flops, node); }
void wq_stas_reset(void) { REC(); }
void wq_set_profile_dump(int on) { REC(on); }
void wq_set_profile_path(const char* dir) { REC(dir); }
void nodechip_dynamic_fullnet_compile(const void* ir, u64 low, u32 regions, const u64* limits,
                                      const u64* offsets, u64 low_offset, int in_num,
                                      const info_t* in, int out_num, info_t* out, node_t* node,
                                      void** p, void** q) {
  stub_call& call =
      REC(ir, low, regions, limits, offsets, low_offset, in_num, in, out_num, out, node, p, q);
  // Generated table arguments are not real arrays; only the binding's own are read.
  if (regions == 1 && low == 0) {
    call.nextra = 2;
    call.extra[0] = limits[0];
    call.extra[1] = offsets[0];
  }
  keep_dynamic_io(in_num, in, out_num, out, p, q);
}
void* tensor_align_move_gen_cmd(int la, int li, u64 sa, int n, int c, int h, int w, int format,
                                int dir, int x, node_t* node) {
  REC(la, li, sa, n, c, h, w, format, dir, x, node);
  return result<void*>();
}
void* tensor_broadcast_move_gen_cmd(u64 a, int b, int c, int d, int e, int f, int g, int h, u32 i,
                                    u32 j, u32 k, u32 l, int m, int n, int o, node_t* node) {
  REC(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, node);
  return result<void*>();
}
void* general_cwtrans_gen_cmd(u64 sa, int si, u64 da, int di, int n, int c, int h, int w, int f,
                              int ssn, int ssc, int ssh, int dsn, int dsc, int dsh, int se, int dir,
                              node_t* node) {
  REC(sa, si, da, di, n, c, h, w, f, ssn, ssc, ssh, dsn, dsc, dsh, se, dir, node);
  return result<void*>();
}
// (device address, value, shape, dims, firmware data type)
void nodechip_memset(u64 addr, u32 value, const int* shape, int dims, int dtype) {
  REC(addr, value, shape, dims, dtype);
}
#endif

}  // extern "C"

// The older chips' fill of one 32-bit value: (device address, seven ints,
// value, command-id node).
#if defined(STUB_7102) || defined(STUB_7104)
extern "C" void nodechip_memset(u64 addr, int a, int b, int c, int d, int e, int f, int g,
                                float value, node_t* node) {
  REC(addr, a, b, c, d, e, f, g, value, node);
}
#endif

// ---------------------------------------------------------------------------
// General-layer kernels of the QY7102 and QY7104 backends. A kernel records
// its register arguments and keeps the records it was handed, in this order:
// buffer_info_t, layer_param, the input and then the output tensor_params.
// Only some kernels have an "_info" companion, so that both lookups of the
// general layer are exercised; a companion writes the scripted sizes.
#if defined(STUB_7102) || defined(STUB_7104)

namespace {

typedef qycompiler::tensor_param general_tensor_t;
typedef qycompiler::layer_param general_param_t;

int info_result = 0;
uint32_t info_global_size = 0, info_use_arm = 0, info_local_size = 0;

void keep_general_records(const buffer_info_t* buf, const void* ins, int in_num, const void* outs,
                          int out_num, const void* param) {
  const size_t nin = in_num > 0 && ins != nullptr ? static_cast<size_t>(in_num) : 0;
  const size_t nout = out_num > 0 && outs != nullptr ? static_cast<size_t>(out_num) : 0;
  const size_t head = sizeof(buffer_info_t) + sizeof(general_param_t);
  std::vector<uint8_t> bytes(head + (nin + nout) * sizeof(general_tensor_t), 0);
  if (buf != nullptr) memcpy(bytes.data(), buf, sizeof(buffer_info_t));
  if (param != nullptr)
    memcpy(bytes.data() + sizeof(buffer_info_t), param, sizeof(general_param_t));
  if (nin) memcpy(bytes.data() + head, ins, nin * sizeof(general_tensor_t));
  if (nout) {
    memcpy(bytes.data() + head + nin * sizeof(general_tensor_t), outs,
           nout * sizeof(general_tensor_t));
  }
  blobs()[static_cast<int>(calls().size()) - 1] = std::move(bytes);
}

int general_kernel(const char* symbol, const void* ins, int in_num, const void* outs, int out_num,
                   const void* param, buffer_info_t* buf, void* node) {
  record(symbol, ins, in_num, outs, out_num, param, buf, node);
  keep_general_records(buf, ins, in_num, outs, out_num, param);
  return result<int>();
}

int general_info(const char* symbol, int mode, buffer_info_t* buf, const void* ins, int in_num,
                 const void* outs, int out_num, const void* param) {
  record(symbol, mode, buf, ins, in_num, outs, out_num, param);
  keep_general_records(buf, ins, in_num, outs, out_num, param);
  if (strstr(symbol, "_global_") != nullptr) {
    buf->global_buffer_size = info_global_size;
    buf->use_arm_reserved = info_use_arm;
  } else {
    buf->local_buffer_size = info_local_size;
  }
  return info_result;
}

}  // namespace

#define STUB_GENERAL_COMMON_KERNELS(X)                                                             \
  X(qyc_global_batch2space)                                                                        \
  X(qyc_global_batch_matmul)                                                                       \
  X(qyc_global_constant_fill) X(qyc_global_depth2space) X(qyc_global_binary_shift)                 \
      X(qyc_local_binary_shift) X(qyc_global_broadcast_binary) X(qyc_local_broadcast_binary)       \
          X(qyc_global_broadcast_like) X(qyc_global_const_binary) X(qyc_local_const_binary)        \
              X(qyc_global_eltwise_binary) X(qyc_local_eltwise_binary) X(qyc_global_expand)        \
                  X(qyc_global_tile) X(qyc_local_tile) X(qyc_global_transpose)                     \
                      X(qyc_global_space2batch) X(qyc_global_ref_crop) X(qyc_global_ref_pad)       \
                          X(qyc_global_simple_crop) X(qyc_global_reduce) X(qyc_global_reduce_full) \
                              X(qyc_local_reduce_full) X(qyc_global_select) X(qyc_local_select)    \
                                  X(qyc_global_shape_cast) X(qyc_global_embedding)
#ifdef STUB_7102
#define STUB_GENERAL_CHIP_KERNELS(X) X(qyc_global_dtype_convert)
#else
#define STUB_GENERAL_CHIP_KERNELS(X) X(qyc_local_dtype_convert) X(qyc_global_dtype_convert_v2)
#endif
#define STUB_GENERAL_INFOS(X)         \
  X(qyc_global_broadcast_binary_info) \
  X(qyc_local_broadcast_binary_info) X(qyc_global_tile_info) X(qyc_local_tile_info)

#define STUB_GENERAL_KERNEL(name)                                                         \
  int name(const void* ins, int in_num, const void* outs, int out_num, const void* param, \
           buffer_info_t* buf, void* node) {                                              \
    return general_kernel(#name, ins, in_num, outs, out_num, param, buf, node);           \
  }
#define STUB_GENERAL_INFO(name)                                                         \
  int name(int mode, buffer_info_t* buf, const void* ins, int in_num, const void* outs, \
           int out_num, const void* param) {                                            \
    return general_info(#name, mode, buf, ins, in_num, outs, out_num, param);           \
  }

extern "C" {

STUB_GENERAL_COMMON_KERNELS(STUB_GENERAL_KERNEL)
STUB_GENERAL_CHIP_KERNELS(STUB_GENERAL_KERNEL)
STUB_GENERAL_INFOS(STUB_GENERAL_INFO)

// What the "_info" companions answer: their result and the sizes they write.
void stub_set_info(int64_t result, uint32_t global_size, uint32_t use_arm, uint32_t local_size) {
  info_result = static_cast<int>(result);
  info_global_size = global_size;
  info_use_arm = use_arm;
  info_local_size = local_size;
}

}  // extern "C"

#endif  // STUB_7102 || STUB_7104

// ---------------------------------------------------------------------------
// Corvid2 runs the QY7104X layer classes: its stand-in serves the QY7104X
// entry list (corvid2_entries.cpp, from backend_entry_names.h), each entry
// recorded here with its arguments; the call keeps the parameter record it
// was handed, then the slice (local entries) and the first input and output
// descriptors.
#ifdef STUB_CORVID2
extern "C" int stub_record_entry(const char* symbol, const void* param, int param_size,
                                 const void* sec, size_t sec_size, const void* in,
                                 const void* out, size_t spec_size, void* node) {
  if (sec != nullptr) {
    record(symbol, param, param_size, sec, in, out, node);
  } else if (in != nullptr || out != nullptr) {
    record(symbol, param, param_size, in, out, node);
  } else {
    record(symbol, param, param_size, node);
  }
  const size_t size = param != nullptr && param_size > 0 && param_size <= (1 << 16)
                          ? static_cast<size_t>(param_size)
                          : 0;
  keep_arrays({{param, 1, size},
               {sec, sec_size, 1},
               {in, spec_size, 1},
               {out, spec_size, 1}});
  return result<int>();
}
#endif  // STUB_CORVID2

extern "C" const void* stub_call_blob(int index, int* size) {
  auto it = blobs().find(index);
  if (it == blobs().end()) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<int>(it->second.size());
  return it->second.data();
}

// The chip's kernel entries, generated from its row list.
#ifdef STUB_ENTRIES
#include "stub_entries.inc"
#endif
