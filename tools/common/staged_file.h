// An output file written whole or not at all: its bytes go to a temporary
// file beside it in the same folder, which is synced and renamed over the
// place only once everything is written. A failed, stopped or abandoned
// write removes the temporary file and leaves the earlier file as it was.
// The temporary file is held under an exclusive flock while it is open, so
// that a later run tells a killed run's leftovers from a live run's.
#ifndef QY_TOOLS_COMMON_STAGED_FILE_H_
#define QY_TOOLS_COMMON_STAGED_FILE_H_

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace qy_start {

class StagedFile {
 public:
  // The temporary file is made at once; ok() says whether it could be.
  explicit StagedFile(const std::string& path);
  ~StagedFile();
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  bool write(const void* data, size_t size);
  // Synced and made readable, still under its temporary name: a writer of
  // several files seals each before any is renamed, so that a late failure
  // leaves all the earlier files as they were. `close_now` gives up the
  // descriptor (and the lock with it), for a writer of more files than it
  // may hold open.
  bool seal(bool close_now = false);
  // Sealed (unless it is already), then renamed into place. After a
  // failure the temporary file is gone.
  bool commit();
  // The temporary file removed, the place untouched.
  void discard();

  bool ok() const { return error_ == 0; }
  // errno of the first step that failed, 0 while none has.
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  // Where the bytes are until commit(), to read them back.
  const std::string& staged() const { return tmp_; }
  // "cannot write <path>: <why>", for the program's own line.
  std::string failure() const;

 private:
  void fail(int err);

  std::string path_;
  std::string tmp_;
  int fd_ = -1;
  int slot_ = -1;
  int error_ = 0;
  bool sealed_ = false;
};

// The temporary files of `path` that killed runs left beside it (regular
// files of the staged name nobody holds the lock of) are removed; a live
// run's stay.
void remove_dead_temporaries(const std::string& path);

// A StagedFile behind an output stream, for writers that print.
class StagedStream : public std::ostream {
 public:
  explicit StagedStream(const std::string& path);
  ~StagedStream() override;
  // Flushes, then StagedFile::commit(); false with file().failure().
  bool commit();
  const StagedFile& file() const { return file_; }

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(StagedFile* file);
    bool drain();

   protected:
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    StagedFile* file_;
    std::vector<char> bytes_;
  };
  StagedFile file_;
  Buffer buffer_;
};

}  // namespace qy_start

#endif  // QY_TOOLS_COMMON_STAGED_FILE_H_
