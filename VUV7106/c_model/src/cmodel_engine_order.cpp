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
    const __m128i b =
        _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)), flip);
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

// Serials of the last writer and the last reader of each engine, one array
// per engine and kind indexed by granule. Serials grow with the order of
// emission; the records of the current epoch are kept (commands[s -
// first]), earlier ones have all finished.
struct shadow_map {
  serial_array writer[2];
  serial_array reader[2];
  void assign(uint64_t granules) {
    for (int e = 0; e < 2; ++e) {
      writer[e].assign(granules);
      reader[e].assign(granules);
    }
  }
  void clear_serials() {
    for (int e = 0; e < 2; ++e) {
      writer[e].clear();
      reader[e].clear();
    }
  }
  void release() {
    for (int e = 0; e < 2; ++e) {
      writer[e].release();
      reader[e].release();
    }
  }
};

struct order_state {
  bool on = false;
  shadow_map shadow;
  const uint8_t* base = nullptr;  // host storage of NPU 0
  uint64_t npu_bytes = 0;
  uint64_t total = 0;
  std::vector<command_rec> commands;  // the current epoch's
  uint32_t first = 1;                 // serial of commands[0]
  // Per engine, the serials of its commands in the current epoch (ids grow
  // with them): what the running command's wait covers is a prefix.
  std::vector<uint32_t> stream[2];
  // Serials up to this one are ordered before the running command: its
  // epoch's start and the other engine's commands its wait covers.
  uint32_t covered = 0;
  uint32_t epoch = 1;  // first serial of the current epoch
  uint32_t last_own[2] = {0, 0};
  uint32_t eff_wait[2] = {0, 0};
  std::vector<std::string> labels{""};
  // Where each label is in labels: a net emits a label per layer and move,
  // and a walk of the list for each new one grew with the square of them.
  std::unordered_map<std::string, uint32_t> label_index{{"", 0}};
  uint32_t cur_label = 0;
  std::string context;  // the emitter of commands without a prefix
  uint32_t cur = 0;  // serial of the running command, 0 outside a bracket
  // The thread that runs it: engine threads running a stored stream at the
  // same time are not recorded.
  pthread_t runner{};
};

order_state& state() {
  static order_state s;
  return s;
}

const char* engine_name(int engine) { return engine == ENGINE_BD ? "BDC" : "GDMA"; }

const command_rec& rec(const order_state& s, uint32_t serial) {
  return s.commands[serial - s.first];
}

void start_epoch(order_state& s) {
  s.first += static_cast<uint32_t>(s.commands.size());
  s.commands.clear();
  // Serials would run out: the shadow starts again (everything before has
  // finished anyway).
  if (s.first >= 0xFFFFFFF0u) {
    s.shadow.clear_serials();
    s.first = 1;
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
  std::snprintf(text, sizeof(text), "%s command %u (waits for %s %u)", engine_name(c.engine), c.own,
                engine_name(c.engine == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD), c.wait);
  return std::string(text) + " of " + emitter(c.label);
}

[[noreturn]] void report(const order_state& s, uint32_t earlier, bool write, const char* what,
                         uint64_t first, uint64_t end) {
  const command_rec& a = rec(s, earlier);
  const command_rec& b = rec(s, s.cur);
  const uint64_t npu = first / s.npu_bytes, off = first % s.npu_bytes;
  const uint64_t last_off = (end - 1) % s.npu_bytes;
  std::fflush(stdout);
  std::fprintf(stderr,
               "engine order violated: %s %s local memory 0x%llx-0x%llx of NPU %llu that %s %s, "
               "and no wait orders the two commands\n",
               describe(b).c_str(), write ? "writes" : "reads",
               static_cast<unsigned long long>(off), static_cast<unsigned long long>(last_off),
               static_cast<unsigned long long>(npu), describe(a).c_str(), what);
  std::fflush(stderr);
  std::exit(-1);
}

// Reports the first granule of [g, g_end) that an unordered access of the
// other engine holds, with the run of this access the same command holds.
[[noreturn]] void report_first(const order_state& s, uint64_t g, uint64_t g_end, uint64_t lo,
                               uint64_t hi, bool write, int other) {
  const uint32_t covered = s.covered;
  const serial_array& ow = s.shadow.writer[other];
  const serial_array& orr = s.shadow.reader[other];
  for (;; ++g) {
    const uint32_t w = ow.at(g), r = write ? orr.at(g) : 0;
    if (w <= covered && r <= covered) continue;
    const uint32_t bad = w > covered ? w : r;
    uint64_t h = g + 1;
    while (h < g_end && (ow.at(h) == bad || orr.at(h) == bad)) ++h;
    report(s, bad, write, w > covered ? "writes" : "reads", std::max(lo, g << kGranuleShift),
           std::min(hi, h << kGranuleShift));
  }
}

// Bytes [lo, hi) of local memory (offsets from NPU 0's storage). Only the
// other engine's accesses can race: this engine runs its commands in order.
// The run is checked whole before it is marked as this command's: the
// other engine's serials, the only ones read, are not changed by the mark.
void touch_range(order_state& s, int e, uint64_t lo, uint64_t hi, bool write) {
  const int other = e == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD;
  const uint64_t g0 = lo >> kGranuleShift, g_end = ((hi - 1) >> kGranuleShift) + 1;
  if (s.shadow.writer[other].past(g0, g_end, s.covered) ||
      (write && s.shadow.reader[other].past(g0, g_end, s.covered)))
    report_first(s, g0, g_end, lo, hi, write, other);
  (write ? s.shadow.writer[e] : s.shadow.reader[e]).mark(g0, g_end, s.cur);
}

// The running command's engine, or -1 when no access is to be recorded:
// outside a bracket, a barrier while a command runs (none does) would end
// its record, and engine threads running a stored stream are not recorded.
int recording_engine(const order_state& s) {
  if (s.cur < s.first || s.base == nullptr || !pthread_equal(s.runner, pthread_self())) return -1;
  return rec(s, s.cur).engine;
}

// Bytes [p, p + bytes) as granules [g0, g_end) of the shadow if they begin
// inside local memory, clipped to it; false if not.
bool granules_of(const order_state& s, const void* p, uint64_t bytes, uint64_t* lo, uint64_t* hi) {
  const uint8_t* q = static_cast<const uint8_t*>(p);
  if (bytes == 0 || q < s.base || q >= s.base + s.total) return false;
  *lo = static_cast<uint64_t>(q - s.base);
  *hi = std::min(s.total, *lo + bytes);
  return true;
}

void touch_bytes(order_state& s, int e, const void* p, uint64_t bytes, bool write) {
  uint64_t lo, hi;
  if (granules_of(s, p, bytes, &lo, &hi)) touch_range(s, e, lo, hi, write);
}

}  // namespace

extern "C" void set_engine_order_check(int on) {
  order_state& s = state();
  if (on != 0 && s.on) return;  // already on: the stream goes on
  s.on = on != 0;
  s.commands.clear();
  s.commands.shrink_to_fit();
  s.first = 1;
  s.shadow.release();
  s.base = nullptr;
  s.cur = 0;
  s.context.clear();
  start_epoch(s);
  g_engine_order_active = false;
}

extern "C" int get_engine_order_check(void) { return state().on ? 1 : 0; }

extern "C" void engine_order_barrier(void) {
  order_state& s = state();
  if (s.on) start_epoch(s);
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
  if (!s.on || (engine != ENGINE_BD && engine != ENGINE_GDMA) || cmd == nullptr) return;
  if (s.base == nullptr) {
    const local_mem* lm = get_local_mem(node_idx);
    if (lm == nullptr || lm->mem_arr == nullptr || lm->count == 0) return;
    s.base = lm->mem_arr[0];
    s.npu_bytes = lm->size_per_mem;
    s.total = uint64_t{lm->count} * lm->size_per_mem;
    // The shadow indexes the NPUs' storage as one block.
    for (uint32_t i = 0; i < lm->count; ++i)
      if (lm->mem_arr[i] != s.base + uint64_t{i} * lm->size_per_mem) {
        s.base = nullptr;
        return;
      }
    s.shadow.assign(((s.total - 1) >> kGranuleShift) + 1);
  }
  const uint32_t own = command_own_id(cmd, engine);
  // A command whose wait is off starts without it, as the engines run it.
  const engine_wait cw = command_wait(cmd, engine);
  const uint32_t wait = cw.on ? cw.id : 0;
  // Ids that do not grow on an engine begin a new stream: the previous one
  // has been run to its end.
  if (own <= s.last_own[engine] || s.first + s.commands.size() >= 0xFFFFFFF0u) start_epoch(s);
  s.last_own[engine] = own;
  s.eff_wait[engine] = std::max(s.eff_wait[engine], wait);
  s.commands.push_back({engine, own, s.eff_wait[engine], s.cur_label});
  s.cur = s.first + static_cast<uint32_t>(s.commands.size()) - 1;
  s.stream[engine].push_back(s.cur);
  // The other engine's last command whose id the wait covers.
  const std::vector<uint32_t>& o = s.stream[engine == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD];
  const uint32_t w = s.eff_wait[engine];
  auto past = std::upper_bound(
      o.begin(), o.end(), w, [&](uint32_t id, uint32_t serial) { return id < rec(s, serial).own; });
  s.covered = std::max(s.epoch - 1, past == o.begin() ? 0u : *(past - 1));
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
  uint64_t lo, hi;
  if (e < 0 || !granules_of(s, p, bytes, &lo, &hi)) return true;
  const int other = e == ENGINE_BD ? ENGINE_GDMA : ENGINE_BD;
  const uint64_t g0 = lo >> kGranuleShift, g_end = ((hi - 1) >> kGranuleShift) + 1;
  return !s.shadow.writer[other].past(g0, g_end, s.covered) &&
         !(write && s.shadow.reader[other].past(g0, g_end, s.covered));
}

void engine_order_mark_slow(const void* p, uint64_t bytes, bool write) {
  order_state& s = state();
  const int e = recording_engine(s);
  uint64_t lo, hi;
  if (e < 0 || !granules_of(s, p, bytes, &lo, &hi)) return;
  const uint64_t g0 = lo >> kGranuleShift, g_end = ((hi - 1) >> kGranuleShift) + 1;
  (write ? s.shadow.writer[e] : s.shadow.reader[e]).mark(g0, g_end, s.cur);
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
