// Checks the local-memory accesses of the commands a kernel emits: while a
// checker is alive, every command issued through the kernel interface
// inside a parallel section is recorded with the local ranges it reads and
// writes, and a section in which one command writes a range that another
// command of the same section reads or writes is reported. Each engine
// (DMA, tensor engine) runs its own commands in order, so only pairs from
// different engines can race and only those are compared. The kernel
// interface functions are wrapped in this test binary (they forward to the
// library's own); a kernel that emits a function not wrapped here goes
// unchecked, so add its wrapper in parallel_section_checker.cpp.
#ifndef PARALLEL_SECTION_CHECKER_H_
#define PARALLEL_SECTION_CHECKER_H_

#include <string>
#include <vector>

class ParallelSectionChecker {
 public:
  ParallelSectionChecker();
  ~ParallelSectionChecker();
  ParallelSectionChecker(const ParallelSectionChecker&) = delete;
  ParallelSectionChecker& operator=(const ParallelSectionChecker&) = delete;

  // One line per conflicting pair: section number, both commands, ranges.
  const std::vector<std::string>& conflicts() const { return conflicts_; }
  int sections() const { return sections_; }
  int commands() const { return commands_; }

  // Called by the wrappers.
  struct Access {
    unsigned start, end;  // byte offsets within every lane touched
    bool write;
  };
  void begin_section();
  void end_section();
  void command(const char* name, bool dma, const std::vector<Access>& accesses);

 private:
  struct Command {
    const char* name;
    bool dma;
    std::vector<Access> accesses;
  };
  bool in_section_ = false;
  int sections_ = 0, commands_ = 0;
  std::vector<Command> current_;
  std::vector<std::string> conflicts_;
};

#endif  // PARALLEL_SECTION_CHECKER_H_
