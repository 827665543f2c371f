// Whether the codec's SSE2 paths are compiled: where the compiler targets
// SSE2 and the build does not switch them off (QLPACK_NO_SSE2, the CMake
// option QLPACK_SSE2=OFF). Every such path has a portable equivalent that
// gives the same results. Preprocessor only.
#pragma once

#if defined(__SSE2__) && !defined(QLPACK_NO_SSE2)
#define QLPACK_SSE2 1
#else
#define QLPACK_SSE2 0
#endif
