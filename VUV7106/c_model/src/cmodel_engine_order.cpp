// Engine-order check: the shadow of local memory and the happens-before test
// over the BDC and GDMA id streams (see cmodel_engine_order.h).
#include "cmodel_engine_order.h"

#include <pthread.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "cmd_id_node.h"  // ENGINE_ID
#include "cmodel_memory.h"
#include "engine_wait.h"

bool g_engine_order_active = false;

// The compiler that runs the check names a command's emitter by its
// command-id prefix; absent when the model runs without it.
extern "C" const char* qycompiler_cmd_emitter_label(const char* prefix) __attribute__((weak));

namespace {

// Bytes a shadow entry stands for. Two buffers sharing one count as
// overlapping; the code generator lays local buffers out at 64-byte (EU)
// boundaries.
constexpr unsigned kGranuleShift = 5;

struct command_rec {
  int engine;
  uint32_t own;    // the command's id on its engine
  uint32_t wait;   // effective wait: the other engine's id it runs after
  uint32_t label;  // index into labels
};

// Whether a serial in [p, end) lies past `covered`. The scan goes four
// serials at a time (SSE2 has no unsigned compare: both sides are offset by
// 2^31).
bool any_past(const uint32_t* p, const uint32_t* end, uint32_t covered) {
#if defined(__SSE2__)
  const __m128i flip = _mm_set1_epi32(INT32_MIN);
  const __m128i c = _mm_set1_epi32(static_cast<int32_t>(covered ^ 0x80000000u));
  __m128i past = _mm_setzero_si128();
  for (; end - p >= 8; p += 8) {
    const __m128i a = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flip);
    const __m128i b = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), flip);
    past = _mm_or_si128(past, _mm_or_si128(_mm_cmpgt_epi32(a, c), _mm_cmpgt_epi32(b, c)));
  }
  if (_mm_movemask_epi8(past) != 0) return true;
#endif
  for (; p != end; ++p)
    if (*p > covered) return true;
  return false;
}

void fill_serial(uint32_t* p, uint32_t* end, uint32_t serial) {
#if defined(__SSE2__)
  const __m128i v = _mm_set1_epi32(static_cast<int32_t>(serial));
  for (; end - p >= 4; p += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
#endif
  for (; p != end; ++p) *p = serial;
}

// Granules a shadow block summarises.
constexpr unsigned kBlockShift = 4;
constexpr uint64_t kBlock = uint64_t{1} << kBlockShift;

// The serial of one engine's last writer (or reader) of each granule; 0 =
// none. Each block of kBlock granules also keeps the largest serial any of
// them holds, and a block that one access covered whole holds that serial
// in every granule without writing them (`whole`; its granule entries are
// stale until a partial access writes them out). Whole operands span
// thousands of granules and the other engine's last access of most blocks
// is long ordered: a check then reads one summary per block, and a mark
// writes one.
struct serial_array {
  std::vector<uint32_t> granule, block_max;
  std::vector<uint8_t> whole;
  uint64_t granules = 0;

  void assign(uint64_t n) {
    granules = n;
    granule.assign(n, 0);
    block_max.assign((n + kBlock - 1) >> kBlockShift, 0);
    whole.assign(block_max.size(), 0);
  }
  void clear() {
    std::fill(granule.begin(), granule.end(), 0u);
    std::fill(block_max.begin(), block_max.end(), 0u);
    std::fill(whole.begin(), whole.end(), uint8_t{0});
  }
  void release() {
    std::vector<uint32_t>().swap(granule);
    std::vector<uint32_t>().swap(block_max);
    std::vector<uint8_t>().swap(whole);
    granules = 0;
  }
  uint32_t at(uint64_t g) const {
    const uint64_t b = g >> kBlockShift;
    return whole[b] ? block_max[b] : granule[g];
  }
  uint64_t block_end(uint64_t b) const { return std::min(granules, (b + 1) << kBlockShift); }
  // Whether a granule of [g0, g_end) holds a serial past `covered`.
  bool past(uint64_t g0, uint64_t g_end, uint32_t covered) const {
    for (uint64_t b = g0 >> kBlockShift, g = g0; g < g_end; ++b) {
      const uint64_t end = std::min(g_end, block_end(b));
      if (block_max[b] > covered) {
        if (whole[b]) return true;
        if (any_past(granule.data() + g, granule.data() + end, covered)) return true;
      }
      g = end;
    }
    return false;
  }
  // Marks [g0, g_end) with `serial`, at least every serial held so far.
  void mark(uint64_t g0, uint64_t g_end, uint32_t serial) {
    for (uint64_t b = g0 >> kBlockShift, g = g0; g < g_end; ++b) {
      const uint64_t first = b << kBlockShift, last = block_end(b);
      const uint64_t end = std::min(g_end, last);
      if (g == first && end == last) {
        whole[b] = 1;
      } else {
        if (whole[b]) {
          fill_serial(granule.data() + first, granule.data() + last, block_max[b]);
          whole[b] = 0;
        }
        fill_serial(granule.data() + g, granule.data() + end, serial);
      }
      block_max[b] = serial;
      g = end;
    }
  }
};

constexpr int kEngines = ENGINE_END;  // BDC, GDMA and the three HAU engines

bool is_hau(int engine) { return engine >= ENGINE_GDE && engine < kEngines; }

// Serials of the last writer and the last reader of each engine, one array
// per engine and kind indexed by granule, made when the engine first
// touches the memory (BDC never reaches system memory, the HAU engines
// seldom local memory). Serials grow with the order of emission.
struct shadow_map {
  uint64_t granules = 0;
  serial_array writer[kEngines];
  serial_array reader[kEngines];
  bool holds(int e) const { return writer[e].granules != 0; }
  serial_array& of(int e, bool write) {
    if (!holds(e)) {
      writer[e].assign(granules);
      reader[e].assign(granules);
    }
    return write ? writer[e] : reader[e];
  }
  void release() {
    for (int e = 0; e < kEngines; ++e) {
      writer[e].release();
      reader[e].release();
    }
  }
};

// System memory (global memory and L2) is large and touched sparsely: its
// shadow is kept in pages of host storage, made on first touch.
constexpr unsigned kPageShift = 16;
constexpr uint64_t kPageGranules = uint64_t{1} << (kPageShift - kGranuleShift);

// A system memory of the node chip: its host storage and chip address.
struct system_mem {
  const uint8_t* base = nullptr;
  uint64_t size = 0;
  uint64_t chip = 0;
  const char* name = "";
};

struct order_state {
  bool on = false;
  shadow_map shadow;              // local memory
  const uint8_t* base = nullptr;  // host storage of NPU 0
  uint64_t npu_bytes = 0;
  uint64_t total = 0;
  system_mem system[2];  // global memory, L2
  std::unordered_map<uint64_t, std::unique_ptr<shadow_map>> pages;
  uint64_t last_page = ~uint64_t{0};
  shadow_map* last_map = nullptr;
  std::vector<command_rec> commands;  // the current epoch's
  uint32_t first = 1;                 // serial of commands[0]
  // The HAU engines' commands, kept past an epoch: the ids that end one
  // say nothing about them; only their polls and a barrier do.
  std::unordered_map<uint32_t, command_rec> hau_commands;
  // Per engine, the serials of its commands in the current epoch (ids grow
  // with them): what the running command's wait covers is a prefix.
  std::vector<uint32_t> stream[2];
  // Per engine, serials up to this one are ordered before the running
  // command (its own engine's are by the engine's order).
  uint32_t covered[kEngines] = {};
  uint32_t epoch = 1;  // first serial of the current epoch
  // Serials up to these have finished: every command (a barrier), and the
  // BDC and GDMA commands as the host waited for them.
  uint32_t all_done = 0;
  uint32_t host_done = 0;
  uint32_t hau_done[kEngines] = {};  // each HAU engine's, by its poll
  uint32_t last_own[2] = {0, 0};
  uint32_t eff_wait[2] = {0, 0};
  std::vector<std::string> labels{""};
  // Where each label is in labels: a net emits a label per layer and move,
  // and a walk of the list for each new one grew with the square of them.
  std::unordered_map<std::string, uint32_t> label_index{{"", 0}};
  uint32_t cur_label = 0;
  std::string context;  // the emitter of commands without a prefix
  uint32_t cur = 0;     // serial of the running command, 0 outside a bracket
  // The thread that runs it: engine threads running a stored stream at the
  // same time are not recorded.
  pthread_t runner{};

  uint32_t next_serial() const { return first + static_cast<uint32_t>(commands.size()); }
};

order_state& state() {
  static order_state s;
  return s;
}

const char* engine_name(int engine) {
  static const char* const kNames[kEngines] = {"BDC", "GDMA", "GDE", "SORT", "NMS"};
  return engine >= 0 && engine < kEngines ? kNames[engine] : "an engine";
}

const command_rec& rec(const order_state& s, uint32_t serial) {
  if (serial >= s.first && serial - s.first < s.commands.size())
    return s.commands[serial - s.first];
  return s.hau_commands.at(serial);
}

// Every recorded access is dropped (the arrays are made again on the next
// touch).
void clear_shadows(order_state& s) {
  s.shadow.release();
  s.pages.clear();
  s.last_page = ~uint64_t{0};
  s.last_map = nullptr;
}

void forget_memories(order_state& s) {
  clear_shadows(s);
  s.shadow.granules = 0;
  s.base = nullptr;
  s.system[0] = s.system[1] = system_mem{};
}

void start_epoch(order_state& s) {
  s.first += static_cast<uint32_t>(s.commands.size());
  s.commands.clear();
  // Serials would run out: the record starts again (everything before has
  // finished anyway).
  if (s.first >= 0xFFFFFFF0u) {
    clear_shadows(s);
    s.first = 1;
    s.all_done = s.host_done = 0;
    std::fill(std::begin(s.hau_done), std::end(s.hau_done), 0u);
    s.hau_commands.clear();
  }
  s.epoch = s.first;
  s.stream[0].clear();
  s.stream[1].clear();
  s.last_own[0] = s.last_own[1] = 0;
  s.eff_wait[0] = s.eff_wait[1] = 0;
}

// The emitter's name as the compiler knows it (its layer, or the tensor a
// move carries); the command-id prefix itself without the compiler.
std::string emitter(uint32_t label) {
  const std::string& prefix = state().labels[label];
  if (qycompiler_cmd_emitter_label != nullptr)
    if (const char* named = qycompiler_cmd_emitter_label(prefix.c_str())) return named;
  return prefix.empty() ? std::string("a command of no emitter") : prefix;
}

std::string describe(const command_rec& c) {
  char text[96];
  if (is_hau(c.engine))  // no ids: the kernel polls the engine
    std::snprintf(text, sizeof(text), "%s command", engine_name(c.engine));
  else
    std::snprintf(text, sizeof(text), "%s command %u (waits for %s %u)", engine_name(c.engine),
                  c.own, engine_name(c.engine == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD), c.wait);
  return std::string(text) + " of " + emitter(c.label);
}

// Where host bytes [lo, hi) lie, as the chip addresses them: offsets within
// an NPU for local memory, chip addresses for system memory.
std::string describe_bytes(const order_state& s, const uint8_t* lo, const uint8_t* hi) {
  char text[128];
  if (s.base != nullptr && lo >= s.base && lo < s.base + s.total) {
    const uint64_t first = static_cast<uint64_t>(lo - s.base);
    const uint64_t last = static_cast<uint64_t>(hi - s.base) - 1;
    std::snprintf(text, sizeof(text), "local memory 0x%llx-0x%llx of NPU %llu",
                  static_cast<unsigned long long>(first % s.npu_bytes),
                  static_cast<unsigned long long>(last % s.npu_bytes),
                  static_cast<unsigned long long>(first / s.npu_bytes));
    return text;
  }
  for (const system_mem& m : s.system)
    if (m.base != nullptr && lo >= m.base && lo < m.base + m.size) {
      std::snprintf(text, sizeof(text), "%s 0x%llx-0x%llx", m.name,
                    static_cast<unsigned long long>(m.chip + (lo - m.base)),
                    static_cast<unsigned long long>(m.chip + (hi - m.base) - 1));
      return text;
    }
  return "memory";
}

[[noreturn]] void report(const order_state& s, uint32_t earlier, bool write, const char* what,
                         const uint8_t* lo, const uint8_t* hi) {
  const command_rec& a = rec(s, earlier);
  const command_rec& b = rec(s, s.cur);
  std::fflush(stdout);
  std::fprintf(stderr,
               "engine order violated: %s %s %s that %s %s, and no wait orders the two commands\n",
               describe(b).c_str(), write ? "writes" : "reads", describe_bytes(s, lo, hi).c_str(),
               describe(a).c_str(), what);
  std::fflush(stderr);
  std::exit(-1);
}

// A span of one shadow: granules [g0, g_end) of `map`, whose granule 0
// starts at host byte `origin`.
struct span {
  shadow_map* map;
  uint64_t g0, g_end;
  const uint8_t* origin;
};

// Whether an access of engine e to the span meets an unordered access of
// another engine.
bool races(const order_state& s, const span& sp, int e, bool write) {
  for (int o = 0; o < kEngines; ++o) {
    if (o == e || !sp.map->holds(o)) continue;
    if (sp.map->writer[o].past(sp.g0, sp.g_end, s.covered[o]) ||
        (write && sp.map->reader[o].past(sp.g0, sp.g_end, s.covered[o])))
      return true;
  }
  return false;
}

// Reports the first granule of the span that an unordered access of another
// engine holds, with the run of the bytes [lo, hi) the same command holds.
[[noreturn]] void report_first(const order_state& s, const span& sp, const uint8_t* lo,
                               const uint8_t* hi, int e, bool write) {
  for (uint64_t g = sp.g0;; ++g) {
    for (int o = 0; o < kEngines; ++o) {
      if (o == e || !sp.map->holds(o)) continue;
      const serial_array& ow = sp.map->writer[o];
      const serial_array& orr = sp.map->reader[o];
      const uint32_t w = ow.at(g), r = write ? orr.at(g) : 0;
      if (w <= s.covered[o] && r <= s.covered[o]) continue;
      const uint32_t bad = w > s.covered[o] ? w : r;
      uint64_t h = g + 1;
      while (h < sp.g_end && (ow.at(h) == bad || orr.at(h) == bad)) ++h;
      report(s, bad, write, w > s.covered[o] ? "writes" : "reads",
             std::max(lo, sp.origin + (g << kGranuleShift)),
             std::min(hi, sp.origin + (h << kGranuleShift)));
    }
  }
}

// The running command's engine, or -1 when no access is to be recorded:
// outside a bracket, a barrier while a command runs (none does) would end
// its record, and engine threads running a stored stream are not recorded.
int recording_engine(const order_state& s) {
  if (s.cur < s.first || !pthread_equal(s.runner, pthread_self())) return -1;
  return rec(s, s.cur).engine;
}

shadow_map* page_map(order_state& s, uint64_t page) {
  if (page == s.last_page) return s.last_map;
  std::unique_ptr<shadow_map>& m = s.pages[page];
  if (!m) {
    m.reset(new shadow_map);
    m->granules = kPageGranules;
  }
  s.last_page = page;
  s.last_map = m.get();
  return s.last_map;
}

// Calls f(span, lo, hi) for the parts of host bytes [p, p + bytes) that lie
// in a memory the check shadows (clipped to it): one span in local memory,
// one per page in system memory. False when f returns false.
template <class F>
bool for_each_span(order_state& s, const void* p, uint64_t bytes, F f) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (bytes == 0) return true;
  if (s.base != nullptr && q >= s.base && q < s.base + s.total) {
    const uint64_t lo = static_cast<uint64_t>(q - s.base);
    const uint64_t hi = std::min(s.total, lo + bytes);
    const span sp{&s.shadow, lo >> kGranuleShift, ((hi - 1) >> kGranuleShift) + 1, s.base};
    return f(sp, s.base + lo, s.base + hi);
  }
  for (const system_mem& m : s.system) {
    if (m.base == nullptr || q < m.base || q >= m.base + m.size) continue;
    const uint8_t* end = m.base + std::min(m.size, static_cast<uint64_t>(q - m.base) + bytes);
    while (q < end) {
      const uintptr_t a = reinterpret_cast<uintptr_t>(q);
      const uint64_t page = a >> kPageShift;
      const uint8_t* page_start = q - (a & ((uintptr_t{1} << kPageShift) - 1));
      const uint8_t* stop = std::min(end, page_start + (uintptr_t{1} << kPageShift));
      const span sp{page_map(s, page), static_cast<uint64_t>(q - page_start) >> kGranuleShift,
                    ((static_cast<uint64_t>(stop - page_start) - 1) >> kGranuleShift) + 1,
                    page_start};
      if (!f(sp, q, stop)) return false;
      q = stop;
    }
    return true;
  }
  return true;
}

// Only the other engines' accesses can race: an engine runs its commands
// in order. Each span is checked whole before it is marked as this
// command's: the other engines' serials, the only ones read, are not
// changed by the mark.
void touch_bytes(order_state& s, int e, const void* p, uint64_t bytes, bool write) {
  for_each_span(s, p, bytes, [&](const span& sp, const uint8_t* lo, const uint8_t* hi) {
    if (races(s, sp, e, write)) report_first(s, sp, lo, hi, e, write);
    sp.map->of(e, write).mark(sp.g0, sp.g_end, s.cur);
    return true;
  });
}

// Finds the node chip's memories on the first recorded command.
void find_memories(order_state& s, int node_idx) {
  if (s.base == nullptr) {
    const local_mem* lm = get_local_mem(node_idx);
    if (lm == nullptr || lm->mem_arr == nullptr || lm->count == 0) return;
    // The shadow indexes the NPUs' storage as one block.
    for (uint32_t i = 0; i < lm->count; ++i)
      if (lm->mem_arr[i] != lm->mem_arr[0] + uint64_t{i} * lm->size_per_mem) return;
    s.base = lm->mem_arr[0];
    s.npu_bytes = lm->size_per_mem;
    s.total = uint64_t{lm->count} * lm->size_per_mem;
    s.shadow.granules = ((s.total - 1) >> kGranuleShift) + 1;
  }
  static const struct {
    int type;
    const char* name;
  } kSystem[2] = {{MEM_TYPE_GLOBAL, "global memory"}, {MEM_TYPE_L2, "L2 memory"}};
  for (int i = 0; i < 2; ++i)
    if (s.system[i].base == nullptr)
      if (const CONTINUOUS_MEM* m = get_continuous_mem_by_type(node_idx, kSystem[i].type))
        s.system[i] = {m->raw_ptr, m->size, m->start_addr, kSystem[i].name};
}

// What the running command of `engine` runs after, per other engine.
void set_covered(order_state& s, int engine) {
  const uint32_t finished = std::max(s.all_done, s.epoch - 1);
  for (int o = 0; o < kEngines; ++o)
    s.covered[o] = is_hau(o) ? std::max(s.all_done, s.hau_done[o])
                             : std::max(finished, is_hau(engine) ? s.host_done : 0u);
  if (is_hau(engine)) return;
  // The other engine's last command whose id the wait covers.
  const int other = engine == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD;
  const std::vector<uint32_t>& o = s.stream[other];
  const uint32_t w = s.eff_wait[engine];
  auto past = std::upper_bound(
      o.begin(), o.end(), w, [&](uint32_t id, uint32_t serial) { return id < rec(s, serial).own; });
  s.covered[other] = std::max(finished, past == o.begin() ? 0u : *(past - 1));
}

}  // namespace

extern "C" void set_engine_order_check(int on) {
  order_state& s = state();
  if (on != 0 && s.on) return;  // already on: the stream goes on
  s.on = on != 0;
  s.commands.clear();
  s.commands.shrink_to_fit();
  s.hau_commands.clear();
  s.first = 1;
  forget_memories(s);
  s.all_done = s.host_done = 0;
  std::fill(std::begin(s.hau_done), std::end(s.hau_done), 0u);
  s.cur = 0;
  s.context.clear();
  start_epoch(s);
  g_engine_order_active = false;
}

extern "C" int get_engine_order_check(void) { return state().on ? 1 : 0; }

extern "C" void engine_order_barrier(void) {
  order_state& s = state();
  if (!s.on) return;
  start_epoch(s);
  s.all_done = s.first - 1;
  s.hau_commands.clear();
}

extern "C" void engine_order_polled(int engine) {
  order_state& s = state();
  if (!s.on) return;
  const uint32_t last = s.next_serial() - 1;
  if (engine == ENGINE_BD || engine == ENGINE_GDMA) {
    s.host_done = last;
  } else if (is_hau(engine)) {
    s.hau_done[engine] = last;
    for (auto it = s.hau_commands.begin(); it != s.hau_commands.end();)
      it = it->second.engine == engine ? s.hau_commands.erase(it) : std::next(it);
  }
}

extern "C" void engine_order_context(const char* name) {
  order_state& s = state();
  if (s.on) s.context = name != nullptr ? std::string(name).substr(0, 95) : std::string();
}

extern "C" void engine_order_label(const char* name) {
  order_state& s = state();
  if (!s.on) return;
  char text[96] = {};
  if (name != nullptr) std::strncpy(text, name, 63);
  if (text[0] == 0) std::strncpy(text, s.context.c_str(), sizeof(text) - 1);
  if (s.labels[s.cur_label] == text) return;
  const auto made = s.label_index.emplace(text, static_cast<uint32_t>(s.labels.size()));
  if (made.second) s.labels.emplace_back(text);
  s.cur_label = made.first->second;
}

void engine_order_begin(int node_idx, const uint32_t* cmd, int engine) {
  order_state& s = state();
  if (!s.on || engine < 0 || engine >= kEngines || cmd == nullptr) return;
  find_memories(s, node_idx);
  if (s.base == nullptr) return;
  if (s.next_serial() >= 0xFFFFFFF0u) start_epoch(s);
  if (is_hau(engine)) {
    s.commands.push_back({engine, 0, 0, s.cur_label});
    s.cur = s.next_serial() - 1;
    s.hau_commands.emplace(s.cur, s.commands.back());
  } else {
    const uint32_t own = command_own_id(cmd, engine);
    // A command whose wait is off starts without it, as the engines run it.
    const engine_wait cw = command_wait(cmd, engine);
    const uint32_t wait = cw.on ? cw.id : 0;
    // Ids that do not grow on an engine begin a new stream: the previous
    // one has been run to its end.
    if (own <= s.last_own[engine]) start_epoch(s);
    s.last_own[engine] = own;
    s.eff_wait[engine] = std::max(s.eff_wait[engine], wait);
    s.commands.push_back({engine, own, s.eff_wait[engine], s.cur_label});
    s.cur = s.next_serial() - 1;
    s.stream[engine].push_back(s.cur);
  }
  set_covered(s, engine);
  s.runner = pthread_self();
  g_engine_order_active = true;
}

void engine_order_end() {
  g_engine_order_active = false;
  state().cur = 0;
}

void engine_order_touch_slow(const void* p, uint64_t bytes, bool write) {
  order_state& s = state();
  const int e = recording_engine(s);
  if (e >= 0) touch_bytes(s, e, p, bytes, write);
}

bool engine_order_clear_slow(const void* p, uint64_t bytes, bool write) {
  order_state& s = state();
  const int e = recording_engine(s);
  if (e < 0) return true;
  return for_each_span(s, p, bytes, [&](const span& sp, const uint8_t*, const uint8_t*) {
    return !races(s, sp, e, write);
  });
}

void engine_order_mark_slow(const void* p, uint64_t bytes, bool write) {
  order_state& s = state();
  const int e = recording_engine(s);
  if (e < 0) return;
  for_each_span(s, p, bytes, [&](const span& sp, const uint8_t*, const uint8_t*) {
    sp.map->of(e, write).mark(sp.g0, sp.g_end, s.cur);
    return true;
  });
}

void engine_order_touch_strided_slow(const void* p, uint64_t count, uint64_t step, uint64_t size,
                                     bool write) {
  // Elements closer than a granule cover the whole span anyway.
  if (step <= (1u << kGranuleShift)) {
    engine_order_touch_slow(p, (count - 1) * step + size, write);
    return;
  }
  order_state& s = state();
  const int e = recording_engine(s);
  if (e < 0) return;
  const uint8_t* q = static_cast<const uint8_t*>(p);
  for (uint64_t i = 0; i < count; ++i) touch_bytes(s, e, q + i * step, size, write);
}

void* engine_order_range_ptr(int node_idx, uint64_t addr, uint64_t bytes, bool write) {
  void* p = get_continuous_mem_range_ptr(node_idx, addr, bytes);
  engine_order_touch(p, bytes, write);
  return p;
}
