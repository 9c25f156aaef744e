// The model-list file (--mlist) of the Caffe, Darknet and unified-model
// programs: records "[key value]... model weights", where the keys net_name,
// use_dyn, max_n, max_h, max_w and net_prec set the parameters of the next
// model and are reset after it. One reader for every program; each program
// words the refusals its own way.
#ifndef TOOLS_COMMON_MODEL_LIST_H_
#define TOOLS_COMMON_MODEL_LIST_H_

#include <cstddef>
#include <functional>
#include <istream>
#include <string>

#include "net_param.h"

namespace qymlist {

// Longer words are refused: no path or name of a model list needs them.
constexpr size_t kMaxWord = 4096;

enum class refusal {
  none,
  // A key's value is missing or not what the key takes.
  bad_value,
  // A model word without its weights word after it.
  no_weight,
  // The file could not be read to its end.
  read_error,
};

struct outcome {
  refusal why = refusal::none;
  // bad_value: the key and its value's word ("" when there is none);
  // no_weight: the model's word.
  std::string key;
  std::string word;
  // bad_value: the word has the key's form (a 0/1 flag, a whole 32-bit
  // number) but a value the key does not take (a negative number, net_prec
  // above 1) or more than kMaxWord characters.
  bool out_of_range = false;
  // The parameters the refused record had been given so far.
  net_param_t param;
};

bool is_key(const std::string& word);

// A whole decimal 32-bit number, a sign allowed.
bool whole_int32(const std::string& text, int32_t& out);

// Reads the records up to the end of `in` or the first refusal, handing each
// model to `take` as it is read; every record starts from `initial`.
outcome read_model_list(
    std::istream& in, const net_param_t& initial,
    const std::function<void(const std::string& model, const std::string& weight,
                             const net_param_t& param)>& take);

}  // namespace qymlist

#endif  // TOOLS_COMMON_MODEL_LIST_H_
