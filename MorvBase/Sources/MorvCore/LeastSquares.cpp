#include "MorvCore/LeastSquares.h"

#include "MorvCore/Xerbla.h"

#include <lapacke.h>

namespace MorvCore {

namespace {

// LAPACKE counts the layout as its first argument and so reports an illegal argument one position
// further than LAPACK does; this gives back LAPACK's position.
int32_t lapackStatus(lapack_int lapackeInfo) {
    return lapackeInfo < 0 ? lapackeInfo + 1 : lapackeInfo;
}

} // namespace

// The column-major LAPACKE entry points hand the arguments to xGELS unchanged. An illegal argument
// reaches our xerbla_ (Xerbla.cpp), which records it instead of ending the process; the routine then
// returns with the negative status.
void FloatingPointTraits<float>::gels(const char* trans, const int32_t* m, const int32_t* n, const int32_t* nrhs,
                                      float* a, const int32_t* lda, float* b, const int32_t* ldb, float* work,
                                      const int32_t* lwork, int32_t* info) {
    clearLapackArgumentError();
    *info = lapackStatus(LAPACKE_sgels_work(LAPACK_COL_MAJOR, *trans, *m, *n, *nrhs, a, *lda, b, *ldb, work, *lwork));
}

void FloatingPointTraits<double>::gels(const char* trans, const int32_t* m, const int32_t* n, const int32_t* nrhs,
                                       double* a, const int32_t* lda, double* b, const int32_t* ldb, double* work,
                                       const int32_t* lwork, int32_t* info) {
    clearLapackArgumentError();
    *info = lapackStatus(LAPACKE_dgels_work(LAPACK_COL_MAJOR, *trans, *m, *n, *nrhs, a, *lda, b, *ldb, work, *lwork));
}

} // namespace MorvCore
