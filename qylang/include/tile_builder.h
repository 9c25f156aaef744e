// A tensor enlarged by copies along every axis: whole blocks (tile, type 0)
// or each element in place (repeat, type 1).
#ifndef QYLANG_TILE_BUILDER_H_
#define QYLANG_TILE_BUILDER_H_

#include <vector>

#include "ir_builder.h"
#include "ops_resample.h"

namespace qylang {

class TileBuilder : public IRBuilder {
 public:
  // With two inputs the counts come from the second input's INT32 data.
  TileBuilder(const std::vector<const Tensor*>& inputs, std::vector<Tensor*>& outputs,
              std::vector<int> tile, int type);

  void pre_build() override;
  void reshape() override;
  void compute() override;
  void build_for_npu() override;

 private:
  std::vector<int> tile_;
  int type_;
};

}  // namespace qylang

#endif  // QYLANG_TILE_BUILDER_H_
