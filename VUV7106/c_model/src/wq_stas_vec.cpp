// The detail table of the profile file: both engines' commands side by side,
// each printed once every command it waits for on the other engine is.
#include "wq_stas_vec.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "backend_assert.h"
#include "wq_stas_gen_util.h"

namespace {

// Indexed by gdma_direction, as sum.bytes is, so the order of the names must follow the direction
// codes.
const char* const kDirectionNames[4] = {"S2L", "L2S", "S2S", "L2L"};

// Decimal digits of a value taken as 32-bit signed; below 10 (negative too)
// counts one.
int digits(long long v) {
  // Only the low 32 bits are counted: 1234 gives 4, while 4294967301 wraps to 5 and gives 1.
  int32_t x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
  int n = 1;
  while (x >= 10) {
    x /= 10;
    ++n;
  }
  return n;
}

int elem_bytes(uint32_t dtype) {
  switch (dtype) {
    case 1:  // FP16
    case 3:  // INT16
    case 5:  // BFP16
      return 2;
    case 2:  // FP32
    case 4:  // INT32
      return 4;
    default:  // INT8 and codes 6 and above
      return 1;
  }
}

// The product is formed unsigned, so an oversized transfer wraps instead of running into signed
// overflow, which is undefined.
int32_t mul32(int32_t a, uint32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * b); }

// One table line: exactly `width` characters; cells are written at their
// columns and never past the line.
class table_line {
 public:
  // The buffer holds one character more than the line; put() stops short of it and write() leaves
  // it out, so a full line is still `width` characters.
  explicit table_line(int width) : buf_(static_cast<size_t>(width) + 1, ' ') {}
  void put(int col, const std::string& text) {
    const size_t at = static_cast<size_t>(col);
    if (at >= buf_.size() - 1) return;
    const size_t n = std::min(text.size(), buf_.size() - 1 - at);
    std::memcpy(&buf_[at], text.data(), n);
  }
  void write(FILE* f) const {
    std::fwrite(buf_.data(), 1, buf_.size() - 1, f);
    std::fputc('\n', f);
  }

 private:
  std::string buf_;
};

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Runs vsnprintf twice, first to measure and then to fill. The first run uses up ap, so the second
// needs its own copy.
std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  va_copy(ap2, ap);
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&s[0], s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}

}  // namespace

// The end cycle is inclusive: cmd_id_cycle 100 with cur_cmd_cycle 20 ends at 119. The node is
// copied, so the caller may reuse its own.
sta_node::sta_node(const cmd_id_node* n) : end(n->cmd_id_cycle + n->cur_cmd_cycle - 1), node(*n) {}

// The index is the engine number of the walk: for an entry of engine e, [e] is its own id and [1 -
// e] the id it depends on at the other engine.
long long sta_node::operator[](int i) const {
  if (i == 0) return node.bd_cmd_id;
  if (i == 1) return node.gdma_cmd_id;
  QY_ASSERT_AS("operator[]", "0", false);
  return 0;
}

// Slot 3 is left untouched; the width pass in show_column_detail takes span() from the node in its
// place.
void sta_vec::get_value(long long* out, int i) const {
  const sta_node& n = nodes_[static_cast<size_t>(i)];
  out[0] = n.start();
  out[1] = n[0];
  out[2] = n[1];
  out[4] = static_cast<long long>(n.end);
}

sta_matrix::sta_matrix() {
  vecs_[0].set_engine_id(ENGINE_BD);
  vecs_[1].set_engine_id(ENGINE_GDMA);
}

// The engine value is also the index into vecs_, so it must agree with the ids set in the
// constructor. Commands of other engines are dropped.
void sta_matrix::add_sta_node(const cmd_id_node* node, ENGINE_ID engine) {
  if (engine == ENGINE_BD || engine == ENGINE_GDMA) vecs_[engine].add_sta_node(node);
}

void sta_matrix::reset() {
  vecs_[0].reset();
  vecs_[1].reset();
}

sta_summary sta_matrix::show_column_detail(FILE* f) const {
  sta_summary sum;
  int W = 0;
  for (const sta_vec& v : vecs_) {
    for (size_t i = 0; i < v.size(); ++i) {
      long long val[5];
      v.get_value(val, static_cast<int>(i));
      const cmd_id_node& n = v.at(i).node;
      const int w = digits(val[0]) + digits(val[1]) + digits(val[2]) + digits(v.at(i).span()) +
                    digits(val[4]) + static_cast<int>(strnlen(n.op_name, sizeof(n.op_name))) +
                    static_cast<int>(strnlen(n.id_prefix, sizeof(n.id_prefix)));
      if (w > W) W = w;
    }
  }
  // Each half gets W + 48 columns: 16 for the labels and separators of the plain cell, the other
  // 32 for the dr, sz and bw part of a transfer. With no entries the table is only a 96-column
  // header.
  const int width = 2 * W + 96;
  const int gdma_col = width / 2;

  std::fputs("--------------------------------------\n", f);
  std::fputs(
      "s: start time, b: bd_id, g: gdma_id, e: end time, t: cmd cost time, dr: direction, sz: "
      "memsize, bw: bandwidth\n",
      f);
  std::fputs("--------------------------------------\n", f);
  table_line header(width);
  header.put(0, "ENGINE_BD");
  header.put(gdma_col, "ENGINE_GDMA");
  header.write(f);

  const uint32_t count[2] = {static_cast<uint32_t>(vecs_[0].size()),
                             static_cast<uint32_t>(vecs_[1].size())};
  // The walk's whole state; a pass that leaves it as it was and prints no
  // entry would repeat for ever (each engine waiting for the other).
  struct walk_state {
    uint32_t idx[2] = {0, 0};
    // The id last printed per engine. It starts at 0, so ids are expected to begin at 1 and to
    // rise within a group.
    long long last[2] = {0, 0};
    bool done[2] = {false, false};
    bool operator==(const walk_state& o) const {
      return idx[0] == o.idx[0] && idx[1] == o.idx[1] && last[0] == o.last[0] &&
             last[1] == o.last[1] && done[0] == o.done[0] && done[1] == o.done[1];
    }
  } st;
  uint32_t* idx = st.idx;
  long long* last = st.last;
  bool* done = st.done;
  while (!is_all_engine_done(idx, count)) {
    const walk_state before = st;
    bool ready[2] = {false, false};
    // Readiness is settled for both engines before either index moves, so two cells can share a
    // line only if neither waits for the other.
    for (int e = 0; e < 2; ++e) {
      if (done[e] || idx[e] >= count[e]) continue;
      const sta_node& cur = vecs_[e].at(idx[e]);
      const long long own = cur[e];
      if (last[e] < own) {
        ready[e] = true;
        const int o = 1 - e;
        // The entry waits while the id it needs is not below the other engine's next unprinted
        // one. A GDMA entry with b:3 is held while BD 3 is next and released once BD 4 is. An
        // engine that is exhausted or has finished its group holds nobody back.
        if (!done[o] && idx[o] < count[o] && cur[o] >= vecs_[o].at(idx[o])[o]) ready[e] = false;
      } else {
        // The ids restarted: a new command group begins on this engine.
        done[e] = true;
        last[e] = 0;
      }
    }
    bool all_waiting = true;
    for (int e = 0; e < 2; ++e)
      if (idx[e] < count[e] && !done[e]) all_waiting = false;
    // Both engines have reached the end of the group or of their entries, so the next group is
    // opened for both together.
    if (all_waiting) done[0] = done[1] = false;
    // This must stay ahead of the `continue` below, or a pass that changes nothing would be
    // repeated without end. The comparison includes the done flags just cleared.
    if (!ready[0] && !ready[1] && st == before) {
      std::fprintf(f,
                   "ERROR: BD entry %u and GDMA entry %u wait for each other; the detail table "
                   "stops here\n",
                   idx[0], idx[1]);
      std::printf("[stas] BD entry %u and GDMA entry %u wait for each other\n", idx[0], idx[1]);
      break;
    }
    if (all_waiting) continue;
    table_line line(width);
    for (int e = 0; e < 2; ++e) {
      if (!ready[e]) continue;
      const sta_node& cur = vecs_[e].at(idx[e]);
      const cmd_id_node& n = cur.node;
      const long long start = cur.start(), end = static_cast<long long>(cur.end), t = cur.span();
      std::string cell =
          format("%.*s|%.*s|s:%lld|b:%lld|g:%lld|e:%lld|t:%lld",
                 static_cast<int>(sizeof(n.id_prefix)), n.id_prefix,
                 static_cast<int>(sizeof(n.op_name)), n.op_name, start, cur[0], cur[1], end, t);
      // op_name may fill its array without a terminator, hence the bounded length here and the
      // precision in the format above.
      const std::string name(n.op_name, strnlen(n.op_name, sizeof(n.op_name)));
      if (n.gdma_info_valid && name.find("GDMA") != std::string::npos) {
        // A converting move is sized by its wider type: INT8 to FP32 counts 4 bytes per element.
        const int s = std::max(elem_bytes(n.gdma_src_dtype), elem_bytes(n.gdma_dst_dtype));
        const int32_t sz = mul32(mul32(mul32(mul32(s, n.gdma_n), n.gdma_c), n.gdma_h), n.gdma_w);
        const int32_t span = static_cast<int32_t>(static_cast<uint32_t>(t));
        // For example, 65536 bytes in 1024 cycles give 64 * 0.9313, printed as 59.60.
        const float bw =
            static_cast<float>(static_cast<double>(static_cast<float>(sz)) * 0.9313225746154785 /
                               static_cast<double>(static_cast<float>(span)));
        cell += format("|dr:%d|sz:%d|bw:%.2f", static_cast<int>(n.gdma_direction), sz, bw);
        // Codes of 4 and above show in the cell but enter no total.
        if (n.gdma_direction < 4) sum.bytes[n.gdma_direction] += sz;
      }
      line.put(e == 0 ? 0 : gdma_col, cell);
      last[e] = cur[e];
      ++idx[e];
    }
    line.write(f);
  }
  // The totals cover printed entries only; those behind an early stop of the walk are not
  // included.
  for (int d = 0; d < 4; ++d)
    sum.text += format("|dr[%d] %s:%lld", d, kDirectionNames[d], sum.bytes[d]);
  return sum;
}
