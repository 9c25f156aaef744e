// Agreement measures between a reference array and a result array, and the
// process-wide tolerances that decide whether a result that failed the
// element check is still close enough. The backend binding owns one object;
// each comparison overwrites its four values.
#ifndef QYCOMPILER_VECTOR_SIMILIARITY_H_
#define QYCOMPILER_VECTOR_SIMILIARITY_H_

namespace qycompiler {

class VectorSimiliarity {
 public:
  VectorSimiliarity() = default;

  // QYCOMPILER_CMP_TOLERANCE with exactly two distinct numbers replaces the
  // tolerances: the larger is the cosine one, the smaller the L2 one.
  static void get_env_tolerance();

  // T: float, char, unsigned char, short, unsigned short. Stores the four
  // measures; -1 when the cosine or L2 similarity is below its tolerance.
  template <typename T>
  int do_similiarity_cmp(T* exp, T* got, int len);

  template <typename T>
  float max_err(const T* a, const T* b, int n);
  template <typename T>
  float avg_err(const T* a, const T* b, int n);
  template <typename T>
  float cos_similarity(const T* a, const T* b, int n);
  template <typename T>
  float L2_similarity(const T* a, const T* b, int n);
  template <typename T>
  float dot(const T* a, const T* b, int n);
  template <typename T>
  float l2_norm(const T* a, int n);
  template <typename T>
  double l2_dist(const T* a, const T* b, int n);

  // Logs the four measures and both verdicts at level 3 under the label.
  void show_result(const char* name);

  float max_error = 0;
  float avg_error = 0;
  float cos_sim = 0;
  float L2_sim = 0;

  static float cos_tolerance;
  static float L2_tolerance;
};

}  // namespace qycompiler

#endif  // QYCOMPILER_VECTOR_SIMILIARITY_H_
