// How the recovery blocks are spread over the recovery files.
#ifndef PAR2_COMMON_SCHEME_H
#define PAR2_COMMON_SCHEME_H

enum class Scheme : int {
  Unspecified = 0,
  Doubling = 1,  // files of 1, 2, 4, ... blocks (the default)
  Limited = 2,   // no recovery file larger than the largest source file (-l)
  Uniform = 3,   // recovery files of equal size (-u)
};

#endif
