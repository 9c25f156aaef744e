// The first step of every program of the tool chain, before anything opens
// a file or allocates much: the process state the rest relies on.
#ifndef QY_TOOLS_COMMON_PROCESS_START_H_
#define QY_TOOLS_COMMON_PROCESS_START_H_

namespace qy_start {

// Descriptors 0-2 that are closed are opened on /dev/null, so that no file
// the run opens takes the place of standard input, output or error (and
// gets the program's own lines written into it).
void open_standard_descriptors();

// open_standard_descriptors(), then: a file-size limit makes a write fail
// with EFBIG (the writer's line names it) instead of killing the process
// mid-write (SIGXFSZ ignored); a reader of standard output that has gone
// does not kill the run either (SIGPIPE ignored): the run ends as it would
// and says on standard error that its lines were lost; an allocation that cannot be had on any
// thread ends the run at once with status 255 and one line saying so and
// which limit to raise, instead of an exception a worker thread may die of
// while another waits for it. The run's unfinished output is removed then
// (the output stage registers its removal with at_quick_exit).
// A descriptor limit below `fewest_descriptors` ends the run at once with
// status 255 and one line saying so: under it a program would fail later
// with a line that names another cause, or abort in a library.
void prepare_process(int fewest_descriptors = 0);

// Once, at the end of the run (at exit, or called before an _exit): where a
// write to standard output failed (its reader has gone, a full disk), one
// line on standard error says the run's lines to it were lost.
void say_if_standard_output_failed();

// An allocation that fails ends the run with its line (status 255) instead
// of an uncaught std::bad_alloc; prepare_process sets it too.
void say_allocation_failures();

// The fewest descriptors a compile of the framework programs (TorchScript,
// TensorFlow, PaddlePaddle) gets through with: model, folder lock, stage,
// the one held for its removal, a library loaded, a random source.
constexpr int kCompileDescriptors = 7;

}  // namespace qy_start

#endif  // QY_TOOLS_COMMON_PROCESS_START_H_
