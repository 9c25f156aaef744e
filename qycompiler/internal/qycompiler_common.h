// Directory helpers and the resolver of reshape shape codes of the core
// compiler library.
#ifndef QYCOMPILER_COMMON_H_
#define QYCOMPILER_COMMON_H_

#include <cstdio>
#include <functional>
#include <string>

namespace qycompiler {

// Creates the directory and its missing parents (mode 0777 under the umask).
// True when it was created, false when something already exists there; a
// directory that cannot be created ends the process.
bool qy_mkdir(const char* path);

// Opens an output file of the compile like fopen(path, mode) ("w", "wb",
// "w+"), except that a link already at `path` is replaced, never written
// through (a link planted there later makes the open fail). Null on failure.
FILE* qy_fopen_output(const std::string& path, const char* mode);

// The folder of the data dumps (QYCOMPILER_DUMP_STATIC_DATA): the output
// folder of the latest live compile context, empty without one. A dump's
// relative file name is placed in it.
void set_dump_folder(const std::string& dir);
// The context of `dir` ends: its folder no longer takes dumps.
void leave_dump_folder(const std::string& dir);
std::string dump_file_path(const std::string& name);
// Writes a data dump's bytes to `where`, opened as the other output files
// are. The dumps are a debugging aid: a file that cannot be opened or
// written is one warning naming it and why, no cut file is left, and the
// run goes on.
void write_dump_file(const std::string& where, const std::string& bytes, bool binary);

// Removes what the unfinished compiles wrote (their fresh output folders):
// the earlier outputs stay as they were. The fatal stops of this library
// call it.
void remove_started_outputs();
// While held, the output of a context that ends stays in its fresh folder
// (remove_started_outputs() removes it too); kept, every held output
// replaces the earlier one and the hold ends.
void hold_finished_outputs();
void keep_finished_outputs();
// A program's own output into `dir` (no compile context): opened like a
// context's, removed on every end of the run but the store.
void open_program_output(const std::string& dir);
void store_program_output(const std::string& dir);

// Calls `callback` with path + "/" + name for every entry of the directory
// that is not a directory (one level), or once with `path` for a plain file.
void foreach_file(const std::string& path, std::function<void(const std::string&)> callback);

// Resolves a requested reshape shape against the input shape. Codes: v >= 1
// literal, 0 copy, -1 inferred, -2 copy the rest, -3 product of two, -4 split
// one into the next two values. `elem_num` (0 = none) replaces the element
// count for a lone inferred dimension. Returns the output dimension count.
int reshape_helper(const int* in_shape, int in_dims, const int* spec, int spec_len, int* out_shape,
                   unsigned int elem_num);

}  // namespace qycompiler

#endif  // QYCOMPILER_COMMON_H_
