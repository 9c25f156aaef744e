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
// mid-write (SIGXFSZ ignored); an allocation that cannot be had on any
// thread ends the run at once with status 255 and one line saying so and
// which limit to raise, instead of an exception a worker thread may die of
// while another waits for it. The run's unfinished output is removed then
// (the output stage registers its removal with at_quick_exit).
void prepare_process();

}  // namespace qy_start

#endif  // QY_TOOLS_COMMON_PROCESS_START_H_
