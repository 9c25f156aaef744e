#include "common/model_list.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace qymlist {

namespace {

bool next_word(std::istream& in, std::string& word) { return static_cast<bool>(in >> word); }

// Reads the value of `key` into `p`; false with `why` filled when refused.
bool read_value(std::istream& in, const std::string& key, net_param_t& p, outcome& why) {
  why.why = refusal::bad_value;
  why.key = key;
  std::string word;
  if (!next_word(in, word)) return false;
  why.word = word;
  if (word.size() > kMaxWord) {
    why.out_of_range = true;
    return false;
  }
  if (key == "net_name") {
    p.net_name = word;
    return true;
  }
  if (key == "use_dyn") {
    if (word != "0" && word != "1") return false;
    p.use_dyn = word == "1";
    return true;
  }
  int32_t v = 0;
  if (!whole_int32(word, v)) return false;
  if (v < 0 || (key == "net_prec" && v > 1)) {
    why.out_of_range = true;
    return false;
  }
  if (key == "net_prec") {
    p.net_prec = v;
  } else if (key == "max_n") {
    p.max_n = v;
  } else if (key == "max_h") {
    p.max_h = v;
  } else {
    p.max_w = v;
  }
  return true;
}

}  // namespace

bool is_key(const std::string& w) {
  return w == "net_name" || w == "use_dyn" || w == "max_n" || w == "max_h" || w == "max_w" ||
         w == "net_prec";
}

bool whole_int32(const std::string& text, int32_t& out) {
  size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (size_t k = i; k < text.size(); ++k) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

outcome read_model_list(
    std::istream& in, const net_param_t& initial,
    const std::function<void(const std::string& model, const std::string& weight,
                             const net_param_t& param)>& take) {
  net_param_t current = initial;
  std::string word;
  while (in >> word) {
    if (is_key(word)) {
      outcome why;
      if (!read_value(in, word, current, why)) {
        why.param = current;
        return why;
      }
      continue;
    }
    std::string weight;
    if (word.size() > kMaxWord || !next_word(in, weight) || weight.size() > kMaxWord) {
      outcome why;
      why.why = refusal::no_weight;
      why.word = word;
      why.param = current;
      return why;
    }
    take(word, weight, current);
    current = initial;
  }
  outcome done;
  if (in.bad()) done.why = refusal::read_error;
  return done;
}

}  // namespace qymlist
