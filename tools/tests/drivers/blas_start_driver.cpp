// A program that loads OpenBLAS and starts like the tool chain's programs:
// it says "started" once main() is reached, after the library's own start.
#include <cstdio>

extern "C" int openblas_get_num_threads(void);

int main() {
  std::printf("started with %d BLAS threads\n", openblas_get_num_threads());
  return 0;
}
