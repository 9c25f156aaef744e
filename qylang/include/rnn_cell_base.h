// One time step of one direction of one recurrent layer: the simple, GRU
// and LSTM cells over float, fp16 and bf16. In the 16-bit types every
// product, sum and activation result is rounded to the element type.
#ifndef QYLANG_RNN_CELL_BASE_H_
#define QYLANG_RNN_CELL_BASE_H_

#include <string>

namespace qylang {

template <typename E>
class CellBase {
 public:
  CellBase(int batch_size, int input_size, int hidden_size, std::string act)
      : act_(std::move(act)),
        batch_size(batch_size),
        input_size(input_size),
        hidden_size(hidden_size) {}
  virtual ~CellBase() = default;

  // gates: 4·G pointers, the G input-weight blocks (input_size × H), the G
  // recurrent-weight blocks (H × H), then the G input-bias and G
  // recurrent-bias rows (null without biases). states_in and states_out may
  // be the same list: every state element is read before it is written.
  virtual void calc(const E* x, const E* const* gates, E* const* states_in, E* out,
                    E* const* states_out) = 0;

 protected:
  std::string act_;
  int batch_size;
  int input_size;
  int hidden_size;
};

template <typename E>
class SimpleRnnCell : public CellBase<E> {
 public:
  using CellBase<E>::CellBase;
  void calc(const E* x, const E* const* gates, E* const* states_in, E* out,
            E* const* states_out) override;
  E f_act(E in) const;
};

template <typename E>
class GruCell : public CellBase<E> {
 public:
  using CellBase<E>::CellBase;
  void calc(const E* x, const E* const* gates, E* const* states_in, E* out,
            E* const* states_out) override;
  static E f_sigmoid(E in);
  static E f_tanh(E in);
};

template <typename E>
class LstmCell : public CellBase<E> {
 public:
  using CellBase<E>::CellBase;
  void calc(const E* x, const E* const* gates, E* const* states_in, E* out,
            E* const* states_out) override;
  static E f_sigmoid(E in);
  static E f_tanh(E in);
};

}  // namespace qylang

#endif  // QYLANG_RNN_CELL_BASE_H_
