// A program whose one sgemm_ is the reference walk's own: it loads no BLAS
// library, so its first product has no library to take the call.
extern "C" void sgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k,
                       const float* alpha, const float* a, const int* lda, const float* b, const int* ldb,
                       const float* beta, float* c, const int* ldc);

int main() {
  const int one = 1;
  const float alpha = 1.0f, beta = 0.0f, a = 2.0f, b = 3.0f;
  float c = 0.0f;
  sgemm_("N", "N", &one, &one, &one, &alpha, &a, &one, &b, &one, &beta, &c, &one);
  return c == 6.0f ? 0 : 1;
}
