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

// How a backslash of a stored name is read: as the directory separator of
// the system the set may have been made on, or as the ordinary character it
// is here.
enum class BackslashReading { Separator, Character };

// The local name for a stored name: backslashes become '/' (unless read as
// characters), control characters are percent-encoded (':' is an ordinary
// character here), "." components are dropped, a leading '/' becomes %2F,
// and the dots of every "../" and of a last ".." component are encoded, so
// that a non-empty result always names something below the base directory.
// An empty result (an empty stored name, or one of nothing but "."
// components) must be refused as a target. What is changed, beyond dropping
// "." components, is reported with INFO lines on `errstream` from `Quiet` up.
std::string TranslateFilenameFromPar2ToLocal(std::ostream& outstream, std::ostream& errstream, NoiseLevel noiselevel,
                                             const std::string& storedname,
                                             BackslashReading backslashes = BackslashReading::Separator);

#endif
