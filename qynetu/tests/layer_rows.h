// Table rows of one layer "L" under test: its net loaded with seeded inputs,
// the layer converted into a core compiler that is never run, the emitted
// operations computed on the graph language's host reference, and the whole
// table checked against an oracle script.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "jfw/net.hpp"
#include "qynetu/base_op.h"
#include "session.h"

namespace qynetu_test {

// Seeds input blob k of a loaded net.
using InputFill = std::function<void(jfw::Blob<float>*, int)>;

// Seeds input k from 101 + k: 8-bit values over their type's range, floats
// in [-2, 2] in steps of 1/1000.
void fill_seeded(jfw::Blob<float>* b, int k);

// The net <dir>/net.prototxt (weights net.int8jmodel) of a row in the
// framework's float (CPU) or 8-bit mode, every input seeded; `index` is its
// last layer, the one under test.
struct RowNet {
  std::unique_ptr<jfw::Net<float>> net;
  int index = 0;
  jfw::Layer<float>& layer() const { return *net->layers()[index]; }
  const qynetu::Blobs& bottoms() const { return net->bottom_vecs()[index]; }
  const qynetu::Blobs& tops() const { return net->top_vecs()[index]; }
};
RowNet load_row_net(const std::string& dir, bool fp32, const InputFill& fill);

// Converts the row's layer (add_layer_fp32 or add_layer_fix8b, expected to
// answer 0) into a fresh core compiler in `mode`, the core calls traced and
// forwarded; the trace file. The compiler goes to `compiler` when given, else
// it is deleted before the return.
std::string deploy_row_layer(const std::string& dir, const RowNet& r, bool fp32,
                             qylang::QyLangMode mode, void** compiler = nullptr);

// Writes the host values of top `t` of the row's layer (converted in both
// modes), in the top's type (float on the float road), to `out`; ends the
// process with 4 when the top has no host values, 5 when their size differs
// from the top's.
void write_host_top(const RowNet& r, int t, bool fp32, std::ostream& out);

// In a child: the row's layer converted in both modes; the host values of
// its first `tops` tops, in each top's type (float on the float road), go to
// one line each of `file`. Ends the process with 0, or 4 when a top has no
// host values, 5 when their size differs from the top's.
// With `forward_first` the network runs before (for bottoms that constant
// layers fill).
[[noreturn]] void host_tops_and_exit(const std::string& dir, bool fp32, const InputFill& fill,
                                     int tops, const std::string& file,
                                     bool forward_first = false);

// One row of an oracle table.
struct OracleRow {
  std::string label;
  std::string net;   // the layers of the net; "L" is the last
  bool fp32 = false;
  bool host = true;  // the emitted operations also compute on the host
  int tops = 1;
  bool forward_first = false;  // the host's bottoms come from the network's forward
};

struct OracleCompare {
  double float_tolerance = 1e-5;  // float rows; 8-bit rows are exact
  bool relative = false;          // the tolerance scaled by max(1, |expected|)
  // Checks the expected values of one top (that they are not all alike).
  std::function<void(const std::vector<double>&)> spread;
};

// For each row: writes the net to <dir>/<k>, loads it, takes the oracle's
// JSON case from `case_of`, runs the framework's forward and, for host rows,
// the emitted operations in a child; then runs `script` (a file beside the
// tests) on the cases and compares every top of every row with its line of
// results.
void expect_rows_match_oracle(const std::string& dir, const std::string& script,
                              const std::vector<OracleRow>& rows, const InputFill& fill,
                              const std::function<std::string(size_t, const RowNet&)>& case_of,
                              const OracleCompare& compare);

// The spread check of most tables: more than `n` distinct values.
std::function<void(const std::vector<double>&)> more_distinct_than(size_t n);

}  // namespace qynetu_test
