// The steps the compile programs of the TorchScript, TensorFlow and
// PaddlePaddle front ends take alike: the mode a run takes, the chip's
// result check, the inputs of a compile, the inputs a verify run reads
// back, and what is said once a compile has succeeded.
#ifndef QY_TOOLS_COMMON_PROGRAM_FLOW_H_
#define QY_TOOLS_COMMON_PROGRAM_FLOW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/data.h"
#include "common/parser.h"

namespace qy_flow {

// A run the program cannot do: the line on standard output, status 255.
[[noreturn]] void fail(const std::string& line);

// --help before the flags are parsed (the parse would list the linked
// libraries' flags too): the usage line and the program's own flags, those
// `own_flags` names (its flag table's); --version: the program's name and
// the project's version. True when either was asked for. Else a misspelt
// flag ends the run naming the flag it meant (qyhelp::refuse_misspelt_flags).
bool answer_help(int argc, char** argv, const std::string& usage,
                 const std::vector<std::string>& own_flags);

// A program's step for one --mode: its status, or 0 for a step that
// returns nothing.
struct mode_step {
  template <class Step>
  mode_step(int m, Step step) : mode(m) {
    if constexpr (std::is_void_v<std::invoke_result_t<Step>>) {
      run = [step] {
        step();
        return 0;
      };
    } else {
      run = step;
    }
  }
  int mode;
  std::function<int()> run;
};

// The flags the compile programs share, checked whole once they are parsed
// and before any work, each refusal one line naming the flag: what the
// parse left on the command line (`argc`, `argv`: an argument that is no
// flag), a --model that is a FIFO, a device or a socket (a read of a FIFO
// waits for a writer for ever; a missing path is left to the reader's
// line), the texts of --shapes and --descs, --opt (1 or 2, as the help
// says) and a --input_folder that is no folder (inputs are never generated
// in place of the user's); in a mode that writes --outdir (a compile, a
// jmodel, a verify), an --outdir that cannot be written (a link to a
// missing path, a file, a folder without the right to write, or one that
// cannot be made).
struct shared_flags {
  std::string model;
  std::string shapes;
  std::string descs;
  qy::DescSyntax syntax = qy::DescSyntax::kDefault;
  int opt = 1;
  std::string input_folder;
  int mode = 0;
  std::string outdir;
  // The flags as given, for the line of a word left over, where shapes and
  // descs above are left empty (a program that checks their syntax itself).
  std::string given_shapes;
  std::string given_descs;
  // The environment variables judged besides the core's (qy_env::readers).
  unsigned also_reads = 0;
  // The net name, which names the unified model's file in the save mode.
  std::string net_name;
  // The form of the files --input_folder holds (qynetu reads raw .bin values).
  std::string input_suffix = ".npy";
};
void check_shared_flags(int argc, char** argv, const shared_flags& flags);

// Why a run cannot write the output folder `outdir` (the line that refuses
// --outdir, as check_shared_flags says it), or empty when it can: for the
// programs that say their refusals their own way.
std::string outdir_problem(const std::string& outdir);

// The line that refuses a --target no chip has (or an empty one), or empty
// for a chip's name.
std::string target_problem(const std::string& target);

// Every mode but the op list needs a model: else `no_model_line` is said
// and the answer is true.
bool lacks_model(int mode, const std::string& model, const std::string& no_model_line);

// The step of `mode`, its status the program's. Every mode but the op list
// needs a model (else `no_model_line` and status 255); a mode without a step
// ends the run with "Unsupported mode.".
int run_mode(int mode, const std::string& model, const std::string& no_model_line,
             const std::vector<mode_step>& steps);

// "--mode=<mode> is none of this program's modes: give 0 (Compile), ...":
// the modes of `steps`, named as the mode flag's help names them.
std::string mode_choices(int mode, const std::vector<mode_step>& steps);

// Whether a compile of `mode` for `target` goes without the result check it
// would make because the chip has no C model: only a compile checks on the
// chip (saving a jmodel checks on the host). A check the user asked for
// (`cmp_given`) there is refused before anything runs.
bool lacks_comparison(bool cmp, int mode, const std::string& target, bool cmp_given);

// The inputs of a compile, one per name: the shapes of `shapes` (as many
// as names, each dimension at least 1, nothing but blanks and commas
// between them), the descriptions of `descs`; the NumPy files of
// `input_folder`, one per input, when it is given, else values generated
// from `seed`. `before_values` runs once the texts are read.
qy::NamedData make_inputs(const std::vector<std::string>& names, const std::string& shapes,
                          const std::string& descs, qy::DescSyntax syntax, int64_t seed,
                          const std::string& input_folder,
                          const std::function<void()>& before_values = {});

// The inputs a verify run reads back from the NumPy files of the output
// folder (input<i>.npy), in the order they are asked for; their buffers go
// with the object.
class stored_inputs {
 public:
  explicit stored_inputs(std::string dir) : dir_(std::move(dir)) {}
  stored_inputs(const stored_inputs&) = delete;
  stored_inputs& operator=(const stored_inputs&) = delete;
  ~stored_inputs();
  qy::Data operator()(size_t index, const std::string& name);

 private:
  std::string dir_;
  std::vector<qy::Data> data_;
};

// The output folder of a verify run, whose reference files it rewrites:
// they are written into a fresh folder (beside a copy of the io_info.dat
// they are read against) and replace the earlier ones together at store();
// a run that fails or is stopped before leaves the folder as it was.
class rewritten_output {
 public:
  explicit rewritten_output(std::string dir);
  void store();

 private:
  std::string dir_;
};

// The output folder of a compile, held from the start of the run: locked
// (a second run into it is refused at once, before any work of its own)
// with its fresh folder open, which the compile's own writers share. The
// run's output moves in at store(), or with the held files when the
// program holds them; a run that ends before leaves the folder as it was.
// A compile (--mode=0) and a save of the jmodel (--mode=1) open it here;
// the other modes write nothing into it.
class run_output {
 public:
  run_output(std::string dir, int mode);
  void store();

 private:
  std::string dir_;
  bool open_ = false;
};

// Said after "Compiling succeeded." under the program's `tag` ("[qynetp]"):
// on a chip without a C model that nothing was compared; after a compile
// with the check, what passed or, when no compiled result had one of the
// `references` reference tensors of `framework`, that nothing was compared.
void report_comparison(const std::string& tag, const std::string& framework,
                       const std::string& target, bool no_cmodel, bool compared, size_t references);

// The end of a run that has done its whole job, every output written, closed
// and kept: the program's own exit work (the removal of what an unfinished
// compile started, which finds nothing left then; buffered lines and log
// files flushed), then status 0 without the linked frameworks' static
// destructors (libtorch deregisters its thousands of operators there, about
// a tenth of a second). No handler of ours has anything else to do then: the
// report of a layer whose code generation stopped has no layer, and the
// backend binding that the ending mark guards is not destroyed.
[[noreturn]] void end_finished_run();

}  // namespace qy_flow

#endif  // QY_TOOLS_COMMON_PROGRAM_FLOW_H_
