// How much the tool prints; each message has the lowest level at which it shows.
#ifndef PAR2_COMMON_NOISE_LEVEL_H
#define PAR2_COMMON_NOISE_LEVEL_H

enum class NoiseLevel : int {
  Unknown = 0,  // nothing asked; the command-line checks turn it into Normal
  Silent = 1,
  Quiet = 2,
  Normal = 3,
  Verbose = 4,
  Debug = 5,
};

// Whether a message whose lowest level is `lowest` is shown at `noise`.
inline bool Shows(NoiseLevel noise, NoiseLevel lowest) {
  return static_cast<int>(noise) >= static_cast<int>(lowest);
}

#endif
