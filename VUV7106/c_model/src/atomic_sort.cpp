#include <algorithm>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "atomic_hau.h"
#include "backend_assert.h"
#include "cmd_field_bits.h"
#include "cmodel_common.h"
#include "cmodel_engine_order.h"
#include "cmodel_simulators.h"
#include "engine_done_flags.h"

namespace {

using Words = std::vector<uint32_t>;

uint32_t fld(const uint32_t* cmd, uint32_t where, uint32_t len) {
  return static_cast<uint32_t>(get_reg_id_val(cmd, REG_ID_VAL(len, where)));
}

uint64_t addr40(const uint32_t* cmd, uint32_t low_where, uint32_t high_where) {
  return static_cast<uint64_t>(fld(cmd, high_where, 8)) << 32 | fld(cmd, low_where, 32);
}

Words read_words(int node_idx, uint64_t addr, uint32_t count) {
  Words out(count);
  if (count != 0)
    std::memcpy(out.data(), engine_order_range_ptr(node_idx, addr, uint64_t{count} * 4, false),
                uint64_t{count} * 4);
  return out;
}

void write_words(int node_idx, uint64_t addr, const uint32_t* data, size_t count) {
  if (count != 0)
    std::memcpy(engine_order_range_ptr(node_idx, addr, uint64_t{count} * 4, true), data, count * 4);
}

float as_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// The element order of a data type: x < y as the engine compares them.
struct order {
  uint32_t data_type;
  bool less(uint32_t x, uint32_t y) const {
    switch (data_type) {
      case 0:
        return as_float(x) < as_float(y);
      case 1:
        return static_cast<int32_t>(x) < static_cast<int32_t>(y);
      default:
        return x < y;
    }
  }
  bool less_equal(uint32_t x, uint32_t y) const {
    switch (data_type) {
      case 0:
        return as_float(x) <= as_float(y);
      case 1:
        return static_cast<int32_t>(x) <= static_cast<int32_t>(y);
      default:
        return x <= y;
    }
  }
  bool greater_equal(uint32_t x, uint32_t y) const { return less_equal(y, x); }
};

// The binary-heap partial sort: afterwards [0, middle) holds, in order, the
// elements the comparator places first. `before(x, y)`: x comes before y.
template <class Before>
class heap_sorter {
 public:
  heap_sorter(uint32_t* a, Before before) : a_(a), before_(before) {}

  void partial_sort(ptrdiff_t middle, ptrdiff_t last) {
    make_heap(middle);
    for (ptrdiff_t i = middle; i < last; ++i)
      if (before_(a_[i], a_[0])) pop_heap(middle, i);
    for (ptrdiff_t end = middle; end > 1;) {
      --end;
      pop_heap(end, end);
    }
  }

 private:
  void make_heap(ptrdiff_t len) {
    if (len < 2) return;
    for (ptrdiff_t parent = (len - 2) / 2;; --parent) {
      adjust_heap(parent, len, a_[parent]);
      if (parent == 0) return;
    }
  }

  // The heap's top goes to `result`, the element there sinks into the heap.
  void pop_heap(ptrdiff_t len, ptrdiff_t result) {
    const uint32_t value = a_[result];
    a_[result] = a_[0];
    adjust_heap(0, len, value);
  }

  void adjust_heap(ptrdiff_t hole, ptrdiff_t len, uint32_t value) {
    const ptrdiff_t top = hole;
    ptrdiff_t child = hole;
    while (child < (len - 1) / 2) {
      child = 2 * (child + 1);
      if (before_(a_[child], a_[child - 1])) child--;
      a_[hole] = a_[child];
      hole = child;
    }
    if ((len & 1) == 0 && child == (len - 2) / 2) {
      child = 2 * (child + 1);
      a_[hole] = a_[child - 1];
      hole = child - 1;
    }
    for (ptrdiff_t parent = (hole - 1) / 2; hole > top && before_(a_[parent], value);
         parent = (hole - 1) / 2) {
      a_[hole] = a_[parent];
      hole = parent;
    }
    a_[hole] = value;
  }

  uint32_t* a_;
  Before before_;
};

template <class Before>
void heap_partial_sort(Words* v, uint32_t middle, Before before) {
  heap_sorter<Before>(v->data(), before)
      .partial_sort(static_cast<ptrdiff_t>(middle), static_cast<ptrdiff_t>(v->size()));
}

// Orders values (and their indices) as the engine's selection passes do:
// each pass brings the extreme key to the front, the last of equal keys
// first, and an entry compared with a NaN never moves, so NaNs keep their
// places. That equals a stable sort of the reversed non-NaN entries, put back
// into the non-NaN places; equal keys with other patterns (the two zeros)
// come out in reverse input order.
void indexed_sort(Words* values, Words* indices, const order& ord, bool descend) {
  struct entry {
    uint32_t value, index;
  };
  std::vector<uint32_t> places;
  places.reserve(values->size());
  for (uint32_t i = 0; i < values->size(); ++i) {
    const uint32_t x = (*values)[i];
    if (ord.data_type != 0 || as_float(x) == as_float(x)) places.push_back(i);
  }
  std::vector<entry> e;
  e.reserve(places.size());
  for (auto it = places.rbegin(); it != places.rend(); ++it)
    e.push_back({(*values)[*it], (*indices)[*it]});
  if (descend)
    std::stable_sort(e.begin(), e.end(),
                     [&](const entry& a, const entry& b) { return ord.less(b.value, a.value); });
  else
    std::stable_sort(e.begin(), e.end(),
                     [&](const entry& a, const entry& b) { return ord.less(a.value, b.value); });
  for (size_t k = 0; k < places.size(); ++k) {
    (*values)[places[k]] = e[k].value;
    (*indices)[places[k]] = e[k].index;
  }
}

bool orderable(uint32_t data_type) { return data_type <= 2; }

void cmodel_sort(int node_idx, const SORT_PARAM& p) {
  Words v = read_words(node_idx, p.src_data_addr, p.len);
  const order ord{p.data_type};
  const uint32_t topk = p.topk < p.len ? p.topk : p.len;
  if (p.idx_enable) {
    Words idx(p.len);
    if (p.idx_auto)
      for (uint32_t i = 0; i < p.len; ++i) idx[i] = i;
    else
      idx = read_words(node_idx, p.src_idx_addr, p.len);
    if (orderable(p.data_type) && p.len > 1) indexed_sort(&v, &idx, ord, p.is_descend != 0);
    // Runs of equal patterns come out by ascending index; the last entry has
    // no successor, so a run never extends past it. The values of a run are
    // one pattern, so only the indices move.
    for (uint32_t s = 0; s < topk;) {
      uint32_t e = s;
      while (e + 1 < p.len && v[e + 1] == v[s]) ++e;
      if (e > s) std::sort(idx.begin() + s, idx.begin() + e + 1);
      s = e + 1;
    }
    write_words(node_idx, p.dst_idx_addr, idx.data(), topk);
  } else if (orderable(p.data_type)) {
    if (p.is_descend)
      heap_partial_sort(&v, topk, [&](uint32_t x, uint32_t y) { return ord.greater_equal(x, y); });
    else
      heap_partial_sort(&v, topk, [&](uint32_t x, uint32_t y) { return ord.less_equal(x, y); });
  }
  write_words(node_idx, p.dst_data_addr, v.data(), topk);
}

// Distinctness of unique: the type's order, with plus and minus zero one
// value; NaNs (which the order cannot place) sort last, by pattern.
struct unique_key_less {
  uint32_t data_type;
  bool operator()(uint32_t x, uint32_t y) const {
    if (data_type == 0) {
      const float fx = as_float(x), fy = as_float(y);
      const bool nx = fx != fx, ny = fy != fy;
      if (nx || ny) return nx && ny ? x < y : ny;
      return fx < fy;
    }
    return order{data_type}.less(x, y);
  }
};

template <class Less>
void unique_core(int node_idx, const SORT_PARAM& p, const Words& v, Less less) {
  std::map<uint32_t, int32_t, Less> counts(less);
  Words first_seen;  // distinct values in order of first occurrence
  for (uint32_t x : v) {
    auto it = counts.find(x);
    if (it == counts.end()) {
      counts.emplace(x, 1);  // keeps the pattern met first
      first_seen.push_back(x);
    } else {
      ++it->second;
    }
  }
  Words values, cnt;
  if (p.sorted) {
    for (const auto& kv : counts) {
      values.push_back(kv.first);
      cnt.push_back(static_cast<uint32_t>(kv.second));
    }
  } else {
    for (uint32_t x : first_seen) {
      values.push_back(x);
      cnt.push_back(static_cast<uint32_t>(counts.find(x)->second));
    }
  }
  write_words(node_idx, p.dst_data_addr, values.data(), values.size());
  write_words(node_idx, p.cnt_addr, cnt.data(), cnt.size());
}

void cmodel_unique(int node_idx, const SORT_PARAM& p) {
  if (!orderable(p.data_type)) {
    QY_ASSERT_FAIL_AS("cmodel_unique", nullptr);
    return;
  }
  const Words v = read_words(node_idx, p.src_data_addr, p.len);
  unique_core(node_idx, p, v, unique_key_less{p.data_type});
}

void cmodel_kthvalue(int node_idx, const SORT_PARAM& p) {
  const Words input = read_words(node_idx, p.src_data_addr, p.len);
  const uint32_t k = p.topk;
  QY_CHECK_ALWAYS(k >= 1 && k <= p.len, "k-th value command with k = %u of %u values", k, p.len);
  Words v = input;
  const order ord{p.data_type};
  heap_partial_sort(&v, k, [&](uint32_t x, uint32_t y) { return ord.less(x, y); });
  const uint32_t result = v[k - 1];
  write_words(node_idx, p.dst_data_addr, &result, 1);
  if (!p.idx_enable) return;
  uint32_t i = 0;
  while (i < p.len && input[i] != result) ++i;
  if (i == p.len) {
    QY_ASSERT_FAIL_AS("cmodel_kthvalue", nullptr);
    return;
  }
  // Generated indices are positions, as in the sort.
  const uint32_t index = p.idx_auto ? i : read_words(node_idx, p.src_idx_addr, p.len)[i];
  write_words(node_idx, p.dst_idx_addr, &index, 1);
}

void cmodel_mode(int node_idx, const SORT_PARAM& p) {
  const Words v = read_words(node_idx, p.src_data_addr, p.len);
  Words given;
  if (p.idx_enable && !p.idx_auto) given = read_words(node_idx, p.src_idx_addr, p.len);
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> seen;  // pattern -> (count, first index)
  uint32_t best = 0;
  for (uint32_t i = 0; i < p.len; ++i) {
    auto it = seen.find(v[i]);
    if (it == seen.end())
      it = seen.emplace(v[i], std::make_pair(0u, p.idx_auto ? i : (given.empty() ? 0 : given[i])))
               .first;
    if (++it->second.first > best) best = it->second.first;
  }
  Words modes, first;
  for (const auto& kv : seen)
    if (kv.second.first == best) {
      modes.push_back(kv.first);
      first.push_back(kv.second.second);
    }
  write_words(node_idx, p.dst_data_addr, modes.data(), modes.size());
  if (p.idx_enable) write_words(node_idx, p.dst_idx_addr, first.data(), first.size());
}

}  // namespace

extern "C" void read_sort_reg(const uint32_t* cmd, SORT_PARAM* p) {
  p->src_data_addr = addr40(cmd, 928, 960);
  p->dst_data_addr = addr40(cmd, 992, 968);
  p->src_idx_addr = addr40(cmd, 1088, 976);
  p->dst_idx_addr = addr40(cmd, 1120, 984);
  p->cnt_addr = addr40(cmd, 864, 920);
  p->topk = fld(cmd, 1024, 32);
  p->len = fld(cmd, 1056, 32);
  p->data_type = fld(cmd, 896, 2);
  p->sorted = fld(cmd, 901, 1);
  p->unique_en = fld(cmd, 900, 1);
  p->kth_en = fld(cmd, 913, 1);
  p->mode_en = fld(cmd, 912, 1);
  p->is_descend = fld(cmd, 903, 1);
  p->idx_enable = fld(cmd, 904, 1);
  p->idx_auto = fld(cmd, 905, 1);
}

extern "C" void atomic_sort(int node_idx, const uint32_t* cmd) {
  SORT_PARAM p;
  read_sort_reg(cmd, &p);
  if (p.mode_en)
    cmodel_mode(node_idx, p);
  else if (p.unique_en)
    cmodel_unique(node_idx, p);
  else if (p.kth_en)
    cmodel_kthvalue(node_idx, p);
  else
    cmodel_sort(node_idx, p);
  g_sort_engine_done.store(1, std::memory_order_release);
}
