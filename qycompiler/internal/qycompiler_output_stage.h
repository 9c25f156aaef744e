// The fresh folder beside an output folder that a compile writes into until
// the whole run has succeeded (see output_stage.cpp).
#ifndef QYCOMPILER_OUTPUT_STAGE_H_
#define QYCOMPILER_OUTPUT_STAGE_H_

#include <sys/types.h>

#include <string>

namespace qycompiler {

// The folder to write `dir`'s output into: a new one, `dir` locked (a second
// run into it is refused with one line) and the leftovers of killed runs
// removed; the same one while a stage of `dir` is open in this process.
std::string open_output_stage(const std::string& dir);
// One writer of `stage` is done. The last one moves its entries into the
// output folder, unless `held`: then commit_held_stages() does.
void close_output_stage(const std::string& stage, bool held);
void commit_held_stages();
// One writer of `stage` leaves without storing: the last one removes it.
void discard_output_stage(const std::string& stage);
// Every open stage removed, the earlier outputs untouched (a failed run).
// Called while another thread takes a stop signal, it waits for that
// signal to end the process (see wait_for_taken_stop).
void discard_output_stages();
// When a stop signal is ending the process, the calling thread (whose
// write may have failed because the stop removed its stage) waits for it:
// the run ends as the signal, never by the failed write's own line.
void wait_for_taken_stop();
// The stage open for the folder `dir`, empty without one.
std::string staged_folder(const std::string& dir);
// `path` with its folder replaced by that folder's stage, when it has one.
std::string staged_path(const std::string& path);
// A temporary folder of the program's own, removed like a stage when a
// signal stops the program (its helper process, once noted, killed first);
// the program removes it itself on every other path and forgets it then.
// The slot to give back, -1 when none is free.
int note_scratch_folder(const std::string& dir);
void note_scratch_helper(int slot, pid_t helper);
void forget_scratch_folder(int slot);

}  // namespace qycompiler

#endif  // QYCOMPILER_OUTPUT_STAGE_H_
