// The working storage of the checks the layer-group passes run for every
// candidate group.
#ifndef QYCOMPILER_GROUP_CHECK_SCRATCH_H_
#define QYCOMPILER_GROUP_CHECK_SCRATCH_H_

#include <memory>

namespace qycompiler {

// The local-memory placement, the time-step assignments and the slicing walk
// keep the blocks of their tables here from one check to the next instead of
// allocating them afresh; each check sets every table before it reads it,
// so what an earlier check left there never changes an answer.
//
// While one lives, the checks use its storage. The innermost one counts: a
// search run inside another has storage of its own, and a check run while
// none lives gets storage of its own for that call. Compiles run one at a
// time in a process: the checks are never run from two threads at once.
class GroupCheckScratch {
 public:
  GroupCheckScratch();
  ~GroupCheckScratch();
  GroupCheckScratch(const GroupCheckScratch&) = delete;
  GroupCheckScratch& operator=(const GroupCheckScratch&) = delete;

  // The storage of one check, made at its first use.
  struct Part {
    virtual ~Part() = default;
  };
  std::unique_ptr<Part> placement;   // membuf_compact_local_mem_allocate
  std::unique_ptr<Part> assignment;  // memory_aware_time_step_assignment
  std::unique_ptr<Part> steps;       // layer_nearest_time_step_assignment, its counts
  std::unique_ptr<Part> slicing;     // stripe_mine_max_slice

  // The part `which` (of type T) of the innermost live scratch or, when none
  // lives, of `own`, made for the call that holds it.
  template <class T>
  static T& part(std::unique_ptr<Part> GroupCheckScratch::*which,
                 std::unique_ptr<GroupCheckScratch>& own) {
    GroupCheckScratch* live = innermost_;
    if (live == nullptr) {
      own.reset(new GroupCheckScratch());
      live = own.get();
    }
    std::unique_ptr<Part>& p = live->*which;
    if (!p) p.reset(new T());
    return static_cast<T&>(*p);
  }

 private:
  static GroupCheckScratch* innermost_;
  GroupCheckScratch* outer_;  // the one this replaces while it lives
};

}  // namespace qycompiler

#endif  // QYCOMPILER_GROUP_CHECK_SCRATCH_H_
