// QYCOMPILER_CMP_MUTATE=<target>:<where>:<amount> spoils references before
// the result check reads them, so that the tests can show the check fails
// what it must (docs/check.md, "Testing the check"). Only a copy is
// changed; without the variable nothing here runs past one test.
#include "check/result_check_mutation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "graph/qycompiler_net_graph.h"
#include "layers/qycompiler_layer_type.h"
#include "optimizer/layer_group/qycompiler_net_func.h"
#include "qycompiler_core.h"
#include "qycompiler_log.h"
#include "qyfunc/qytpu_arch_info.h"
#include "result_cmp_rule.h"
#include "tpu_numeric.h"

namespace qycompiler {
namespace cmp_mutation {

namespace {

bool is_float_dtype(DATA_TYPE_T t) {
  return t == DTYPE_FP32 || t == DTYPE_FP16 || t == DTYPE_BFP16;
}

// The number `text` holds entirely, or false.
bool parse_number(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (end == nullptr || *end != 0 || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

float read_float(const void* data, DATA_TYPE_T t, int64_t i) {
  if (t == DTYPE_FP32) return static_cast<const float*>(data)[i];
  if (t == DTYPE_FP16) return tpu::fp16_to_fp32(static_cast<const tpu::fp16*>(data)[i]).fval;
  return tpu::bf16_to_fp32(static_cast<const tpu::bf16*>(data)[i]).fval;
}

// Stores `v` in the element's type; for the narrow types the stored value
// is stepped away from `exp` until it lies beyond the bound
// abs + rtol * |value| the check applies, so that rounding never brings a
// move back inside it.
void write_float(void* data, DATA_TYPE_T t, int64_t i, float v, float exp, double abs, double rtol,
                 bool binade, bool away) {
  if (t == DTYPE_FP32) {
    static_cast<float*>(data)[i] = v;
    return;
  }
  uint16_t* p = static_cast<uint16_t*>(data) + i;
  auto widen = [t](uint16_t bits) {
    return t == DTYPE_FP16 ? tpu::fp16_to_fp32(tpu::fp16{bits}).fval
                           : tpu::bf16_to_fp32(tpu::bf16{bits}).fval;
  };
  uint16_t bits = t == DTYPE_FP16 ? tpu::fp32_to_fp16(tpu::make_fp32(v)).bits
                                  : tpu::fp32_to_bf16(tpu::make_fp32(v)).bits;
  // One step of the magnitude away from exp, in the direction of the move.
  for (int k = 0; away && k < 64; ++k) {
    const float w = widen(bits);
    if (!std::isfinite(w) ||
        std::fabs(double(w) - exp) > abs + rtol * std::max(result_cmp_rel_magnitude(w, binade),
                                                           result_cmp_rel_magnitude(exp, binade)))
      break;
    const bool up = v >= exp;
    const bool negative = (bits & 0x8000) != 0;
    if ((bits & 0x7fff) == 0) {
      bits = up ? 0x0001 : 0x8001;
    } else if (up != negative) {
      ++bits;
    } else {
      --bits;
    }
  }
  *p = bits;
}

template <typename T>
void move_integer(void* data, int64_t i, const request& r, int units) {
  T* p = static_cast<T*>(data) + i;
  const int64_t lo = std::numeric_limits<T>::min(), hi = std::numeric_limits<T>::max();
  const int64_t e = static_cast<int64_t>(*p);
  int64_t v;
  if (r.amount == amount_kind::scale) {
    v = std::llround(static_cast<double>(e) * r.value);
  } else {
    // Beyond the bound: k times its units, and at least one unit more.
    const int64_t d = r.amount == amount_kind::units
                          ? std::llround(r.value)
                          : std::max<int64_t>(units + 1, std::llround(r.value * units));
    v = e + d <= hi ? e + d : e - d;
  }
  *p = static_cast<T>(std::min(std::max(v, lo), hi));
}

}  // namespace

bool parse_request(const std::string& text, request* out, std::string* error) {
  // Tensor names may hold ':' (TensorFlow's "x:0"): the last two fields are
  // where and how much, the rest is the target.
  const size_t b = text.rfind(':');
  const size_t a = b == std::string::npos || b == 0 ? std::string::npos : text.rfind(':', b - 1);
  if (a == std::string::npos || a == 0) {
    *error =
        "expected <tensor, layer kind or every>:<first|last|random[=seed]|border|all>:"
        "<k>b|<n>u|x<scale>";
    return false;
  }
  request r;
  r.target = text.substr(0, a);
  const std::string where = text.substr(a + 1, b - a - 1), amount = text.substr(b + 1);
  if (where == "first") {
    r.where = where_kind::first;
  } else if (where == "last") {
    r.where = where_kind::last;
  } else if (where == "border") {
    r.where = where_kind::border;
  } else if (where == "all") {
    r.where = where_kind::all;
  } else if (where.compare(0, 6, "random") == 0) {
    r.where = where_kind::random;
    double seed = 0;
    if (where.size() > 6 && (where[6] != '=' || !parse_number(where.substr(7), &seed) || seed < 0 ||
                             seed != std::floor(seed))) {
      *error = "the seed of 'random=<seed>' is a whole number, got '" + where + "'";
      return false;
    }
    if (where.size() > 6) r.seed = static_cast<uint64_t>(seed);
  } else {
    *error = "where is first, last, random[=seed], border or all, got '" + where + "'";
    return false;
  }
  double v = 0;
  if (!amount.empty() && amount[0] == 'x' && parse_number(amount.substr(1), &v)) {
    r.amount = amount_kind::scale;
  } else if (amount.size() > 1 && amount.back() == 'b' &&
             parse_number(amount.substr(0, amount.size() - 1), &v) && v >= 1) {
    r.amount = amount_kind::bounds;
  } else if (amount.size() > 1 && amount.back() == 'u' &&
             parse_number(amount.substr(0, amount.size() - 1), &v) && v >= 1 &&
             v == std::floor(v)) {
    r.amount = amount_kind::units;
  } else {
    *error = "the amount is <k>b (k >= 1 times the bound), <n>u (n >= 1 units) or x<scale>, got '" +
             amount + "'";
    return false;
  }
  r.value = v;
  *out = r;
  return true;
}

int64_t select_element(const request& r, const int shape[4], int64_t count) {
  if (count <= 0) return -2;
  switch (r.where) {
    case where_kind::all:
      return -1;
    case where_kind::first:
      return 0;
    case where_kind::last:
      return count - 1;
    case where_kind::random: {
      std::mt19937_64 rng(r.seed);
      return static_cast<int64_t>(rng() % static_cast<uint64_t>(count));
    }
    case where_kind::border: {
      // The last column of the middle row of the middle channel: computed
      // from the right-hand padding by a padded window, and neither the
      // first nor the last element.
      const int64_t c = shape[1], h = shape[2], w = shape[3];
      if (h < 2 || w < 2) return -2;
      const int64_t at = ((c / 2) * h + h / 2) * w + (w - 1);
      return at < count ? at : -2;
    }
  }
  return -2;
}

bool mutate_elements(const request& r, void* data, DATA_TYPE_T dtype, int64_t count, int64_t at,
                     const result_cmp_bound& bound, double range) {
  const int64_t from = at < 0 ? 0 : at, to = at < 0 ? count : at + 1;
  if (is_float_dtype(dtype)) {
    if (r.amount == amount_kind::units) return false;
    for (int64_t i = from; i < to; ++i) {
      const float e = read_float(data, dtype, i);
      if (!std::isfinite(e)) {
        // A NaN or an infinity matches only itself: any number is beyond it.
        write_float(data, dtype, i, 0.0f, e, 0, 0, false, false);
        continue;
      }
      const double x = bound.extra != nullptr ? bound.extra[i] : 0;
      const double b = bound.atol * range + x + bound.inherited + bound.floor +
                       bound.rtol * result_cmp_rel_magnitude(e, result_cmp_binade(dtype));
      if (r.amount == amount_kind::scale) {
        write_float(data, dtype, i, static_cast<float>(e * r.value), e, 0, 0, false, false);
      } else {
        // A bound of 0 (an all-zero tensor) fails any other value.
        const double d = b > 0 ? r.value * b : r.value;
        write_float(data, dtype, i, static_cast<float>(e + d), e,
                    bound.atol * range + x + bound.inherited + bound.floor, bound.rtol,
                    result_cmp_binade(dtype), true);
      }
    }
    return true;
  }
  for (int64_t i = from; i < to; ++i) {
    switch (dtype) {
      case DTYPE_INT8:
        move_integer<int8_t>(data, i, r, bound.units);
        break;
      case DTYPE_UINT8:
        move_integer<uint8_t>(data, i, r, bound.units);
        break;
      case DTYPE_INT16:
        move_integer<int16_t>(data, i, r, bound.units);
        break;
      case DTYPE_UINT16:
        move_integer<uint16_t>(data, i, r, bound.units);
        break;
      case DTYPE_INT32:
        move_integer<int32_t>(data, i, r, bound.units);
        break;
      case DTYPE_UINT32:
        move_integer<uint32_t>(data, i, r, bound.units);
        break;
      default:
        return false;
    }
  }
  return true;
}

namespace {

// The request of this process, read once; nullptr when the variable is unset.
const request* asked() {
  static const request* r = [] {
    const char* text = std::getenv("QYCOMPILER_CMP_MUTATE");
    if (text == nullptr || *text == 0) return static_cast<request*>(nullptr);
    static request parsed;
    std::string error;
    if (!parse_request(text, &parsed, &error))
      QY_FATAL_NO_TRACE("QYCOMPILER_CMP_MUTATE=%s: %s", text, error.c_str());
    return &parsed;
  }();
  return r;
}

// A target ending in "@stored" names the comparisons of a stored or
// reloaded copy only (`stored`), not the one where the values were computed.
bool targets(const request& r, NetGraph* graph, int tensor_id, bool stored) {
  static const std::string kStored = "@stored";
  std::string target = r.target;
  if (target.size() > kStored.size() &&
      target.compare(target.size() - kStored.size(), kStored.size(), kStored) == 0) {
    if (!stored) return false;
    target.resize(target.size() - kStored.size());
  }
  if (target == "every" || target == graph->get_tensor_name(tensor_id)) return true;
  const int producer = graph->get_tensor_source_layer(tensor_id);
  const GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  const char* kind = layer != nullptr ? get_layer_type_enum_name(layer->get_type()) : nullptr;
  if (kind == nullptr) return false;
  const std::string k = kind;
  return target == k || (k.compare(0, 6, "QYNET_") == 0 && target == k.substr(6));
}

struct held_copy {
  std::vector<uint8_t> original, changed;
};

// The global and the local checks, and every slice, see the same copy; a
// buffer that changed since (another compile of the process) is copied anew.
std::map<std::pair<const void*, int>, held_copy>& held_copies() {
  static std::map<std::pair<const void*, int>, held_copy> held;
  return held;
}

void spoil_copy(const request& r, NetGraph* graph, int tensor_id, DATA_TYPE_T dtype,
                const int shape[4], int64_t count, const result_cmp_bound& bound, held_copy* held);

// The elements of tensor `tensor_id`'s reference, its shape in `shape`.
int64_t reference_count(NetGraph* graph, int tensor_id, int shape[4]) {
  const tensor_param& param = graph->get_tensor_param(tensor_id);
  std::fill(shape, shape + 4, 1);
  graph->get_tensor_dim_dyn(tensor_id, shape, 4);
  int64_t count = 1;
  for (int k = 0; k < 4; ++k) count *= std::max(shape[k], 0);
  if (param.reshape_elem_num > 0) count = std::min<int64_t>(count, param.reshape_elem_num);
  return count;
}

// The bytes of tensor `tensor_id`'s reference, 0 when it has none.
size_t reference_bytes(NetGraph* graph, int tensor_id) {
  int shape[4];
  const int64_t count = reference_count(graph, tensor_id, shape);
  const int elem = TPUInfo::get_data_byte_size(graph->get_tensor_param(tensor_id).data_type);
  return count > 0 && elem > 0 ? static_cast<size_t>(count) * elem : 0;
}

}  // namespace

}  // namespace cmp_mutation

const void* result_cmp_mutated_reference(NetGraph* graph, int tensor_id, const void* ref,
                                         const result_cmp_bound& bound, bool stored) {
  using namespace cmp_mutation;
  const request* r = asked();
  if (r == nullptr || ref == nullptr || !targets(*r, graph, tensor_id, stored)) return ref;
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  int shape[4];
  const int64_t count = reference_count(graph, tensor_id, shape);
  const int elem = TPUInfo::get_data_byte_size(dtype);
  if (count <= 0 || elem <= 0) return ref;
  const size_t bytes = static_cast<size_t>(count) * elem;

  held_copy& h = held_copies()[{ref, tensor_id}];
  if (h.original.size() == bytes && std::memcmp(h.original.data(), ref, bytes) == 0)
    return h.changed.data();
  h.original.assign(static_cast<const uint8_t*>(ref), static_cast<const uint8_t*>(ref) + bytes);
  h.changed = h.original;
  spoil_copy(*r, graph, tensor_id, dtype, shape, count, bound, &h);
  return h.changed.data();
}

bool result_cmp_mutation_resized(NetGraph* graph, int tensor_id, const void* own_ref,
                                 const void* spoiled, const result_cmp_bound& bound) {
  using namespace cmp_mutation;
  const request* r = asked();
  const auto it = held_copies().find({own_ref, tensor_id});
  if (r == nullptr || it == held_copies().end() || it->second.changed.data() != spoiled ||
      it->second.original.size() != reference_bytes(graph, tensor_id))
    return false;
  held_copy& h = it->second;
  int shape[4];
  const int64_t count = reference_count(graph, tensor_id, shape);
  // In place: the callers hold the copy's address.
  std::memcpy(h.changed.data(), h.original.data(), h.original.size());
  spoil_copy(*r, graph, tensor_id, graph->get_tensor_param(tensor_id).data_type, shape, count,
             bound, &h);
  return true;
}

namespace cmp_mutation {
namespace {

// Applies request `r` to `h`'s changed copy (its original's values), sized by
// `bound`.
void spoil_copy(const request& r_in, NetGraph* graph, int tensor_id, DATA_TYPE_T dtype,
                const int shape_in[4], int64_t count, const result_cmp_bound& bound,
                held_copy* held) {
  const request* r = &r_in;
  held_copy& h = *held;
  int shape[4] = {shape_in[0], shape_in[1], shape_in[2], shape_in[3]};
  const void* ref = h.original.data();
  const std::string& name = graph->get_tensor_name(tensor_id);
  const int64_t at = select_element(*r, shape, count);
  if (at == -2) {
    QYLOG(0) << "QYCOMPILER_CMP_MUTATE: tensor '" << name << "' has no such element, left as it is";
    return;
  }
  const double range = bound.range >= 0
                           ? bound.range
                           : float_array_range(ref, dtype, is_float_dtype(dtype) ? count : 0);
  if (!mutate_elements(*r, h.changed.data(), dtype, count, at, bound, range)) {
    QYLOG(0) << "QYCOMPILER_CMP_MUTATE: tensor '" << name << "' (" << get_data_type_string(dtype)
             << ") is not moved by units, left as it is";
    return;
  }
  QYLOG(1) << "QYCOMPILER_CMP_MUTATE: tensor '" << name << "' (" << get_data_type_string(dtype)
           << ", " << count << " elements) changed "
           << (at < 0 ? std::string("everywhere") : "at index " + std::to_string(at));
}

}  // namespace
}  // namespace cmp_mutation

bool result_cmp_mutation_asked() { return cmp_mutation::asked() != nullptr; }

bool result_cmp_mutation_made(NetGraph* graph, int tensor_id, const void* ref) {
  using namespace cmp_mutation;
  const auto it = held_copies().find({ref, tensor_id});
  const size_t bytes = reference_bytes(graph, tensor_id);
  return it != held_copies().end() && bytes > 0 && it->second.original.size() == bytes &&
         std::memcmp(it->second.original.data(), ref, bytes) == 0;
}

int64_t result_cmp_mutation_element(NetGraph* graph, int tensor_id, bool stored) {
  using namespace cmp_mutation;
  const request* r = asked();
  if (r == nullptr || !targets(*r, graph, tensor_id, stored)) return -2;
  int shape[4];
  const int64_t count = reference_count(graph, tensor_id, shape);
  return select_element(*r, shape, count);
}

const void* result_cmp_mutated_reference(NetGraph* graph, int tensor_id, const void* ref) {
  if (cmp_mutation::asked() == nullptr) return ref;
  const int producer = graph->get_tensor_source_layer(tensor_id);
  const GraphNode* layer = producer >= 0 ? graph->get_layer_by_id(producer) : nullptr;
  const DATA_TYPE_T dtype = graph->get_tensor_param(tensor_id).data_type;
  const DATA_TYPE_T in =
      layer != nullptr && !layer->ins.empty() ? layer->ins[0]->param.data_type : dtype;
  result_cmp_bound bound =
      result_cmp_bound_for(dtype, layer != nullptr ? layer->get_type() : -1, in, 1);
  // An integer result the run's hooks allow a conversion's units.
  if (!is_float_type(dtype))
    bound.units = std::max(bound.units, dynamic_integer_units(graph, tensor_id));
  return result_cmp_mutated_reference(graph, tensor_id, ref, bound);
}

}  // namespace qycompiler
