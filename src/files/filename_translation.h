// Translation of file names between the local file system and the names
// stored in a recovery set. A stored name is outside input: the translation
// to a local name makes sure it can only name something strictly below the
// base directory.
#ifndef PAR2_FILES_FILENAME_TRANSLATION_H
#define PAR2_FILES_FILENAME_TRANSLATION_H

#include <ostream>
#include <string>

#include "common/noise_level.h"

// "%" and the two upper-case hexadecimal digits of the byte.
std::string UrlEncodeChar(char c);

// The name to store for a local name: always the local name unchanged.
// Characters and forms that other systems may reject draw warnings on
// `errstream` (the output stream is not written).
std::string TranslateFilenameFromLocalToPar2(std::ostream& outstream, std::ostream& errstream, NoiseLevel noiselevel,
                                             const std::string& localname);

// The local name for a stored name: backslashes become '/', control
// characters and ':' are percent-encoded, a leading '/' becomes %2F, the dots
// of every "../" and every whole "." or ".." path component are encoded, so
// that a non-empty result always names something below the base directory.
// An empty stored name gives an empty result, which callers must refuse as a
// target. What is changed is reported with INFO lines on `errstream` from
// `Quiet` up.
std::string TranslateFilenameFromPar2ToLocal(std::ostream& outstream, std::ostream& errstream, NoiseLevel noiselevel,
                                             const std::string& storedname);

#endif
