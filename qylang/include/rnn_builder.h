// Stacked, optionally bidirectional recurrent networks over a sequence:
// simple_rnn, gru and lstm, with explicit initial and final states and one
// flat weight array (plus an optional flat bias array).
#ifndef QYLANG_RNN_BUILDER_H_
#define QYLANG_RNN_BUILDER_H_

#include <string>
#include <vector>

#include "ir_builder.h"
#include "qylang_export.h"

namespace qylang {

class RnnBuilder : public IRBuilder {
 public:
  RnnBuilder(const std::vector<const Tensor*>& inputs, const std::vector<Tensor*>& params,
             std::vector<Tensor*>& outputs, const std::string& rnn_type, const std::string& act,
             bool is_reverse, bool batch_first, bool bidirection, int num_layer);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  template <typename E>
  void calc();
  template <typename E>
  void calc_single(bool forward, const E* layer_in, E* layer_out, E* const* states_in,
                   E* const* states_out, const E* weights, const E* biases, bool first_layer);
  template <typename E>
  void calc_single_one_stage(const E* layer_in, E* layer_out, E* const* states,
                             const E* const* gates, bool forward, bool first_layer);
  void build_npu();

  const std::vector<Tensor*>& params_;
  std::string rnn_type_;
  std::string act_;
  bool batch_first_;
  bool bidirection_;
  int time_steps = 0;
  int batch_size = 0;
  int input_size = 0;
  int hidden_size = 0;
  int num_layer_;
  int direction_num = 1;
  int fc_num = 1;
};

QYLANG_API void simple_rnn(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
                           const std::vector<Tensor*>& params, Tensor& tensor_o,
                           std::vector<Tensor*>& tensor_states_out, const std::string& act,
                           bool batch_first, bool bidirection, int num_layer);
QYLANG_API void gru(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
                    const std::vector<Tensor*>& params, Tensor& tensor_o,
                    std::vector<Tensor*>& tensor_states_out, bool batch_first, bool bidirection,
                    int num_layer);
QYLANG_API void lstm(const Tensor& tensor_i, const std::vector<Tensor*>& tensor_states_in,
                     const std::vector<Tensor*>& params, Tensor& tensor_o,
                     std::vector<Tensor*>& tensor_states_out, bool batch_first, bool bidirection,
                     int num_layer);

}  // namespace qylang

#endif  // QYLANG_RNN_BUILDER_H_
