/*
 * Turns file names into stored names and back with plain string work, writing what it finds to the
 * error stream. The two directions are uneven: going out, a name is only inspected and returned as
 * it came, while a name coming in is rewritten step by step until it stays below the base
 * directory. The incoming steps build on each other, since each relies on the separators and
 * components the one before it left. The noise level decides which messages appear, never what
 * name results.
 */
#include "files/filename_translation.h"

#include <cstring>

namespace {

// Characters that some file systems refuse in names.
bool IsDubiousCharacter(char c) {
  // The cast keeps bytes from 0x80 up, as in UTF-8 names, from comparing as negative where char is
  // signed.
  return static_cast<unsigned char>(c) < 0x20 || (c != '\0' && std::strchr("\"*:<>?|", c) != nullptr);
}

// A "." component names the directory it stands in, on every system: it is
// dropped with its separator, so that "a/./b" is "a/b" and "./" is nothing.
// Empty components are kept.
std::string WithoutCurrentDirectoryComponents(const std::string& name) {
  std::string kept;
  // A flag rather than kept.empty(), because a leading empty component leaves kept empty and must
  // still get its separator: "/a" stays "/a".
  bool first = true;
  std::string::size_type start = 0;
  // The bound includes size() so that a trailing slash yields a last empty component: "a/" stays
  // "a/", while "a/." becomes "a".
  while (start <= name.size()) {
    std::string::size_type end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, ".") != 0) {
      if (!first) kept += '/';
      kept.append(name, start, end - start);
      first = false;
    }
    start = end + 1;
  }
  return kept;
}

void WarnAbsolutePath(std::ostream& errstream) {
  errstream << "       This file may be ignored by Par clients because absolute paths" << std::endl;
  errstream << "        are a way for an attacker to overwrite system files." << std::endl;
}

}  // namespace

std::string UrlEncodeChar(char c) {
  static const char digits[] = "0123456789ABCDEF";
  const unsigned char byte = static_cast<unsigned char>(c);
  std::string result = "%";
  // The byte is unsigned so that both indexes stay within 0 to 15; '.' is 0x2E and gives "%2E".
  result += digits[byte >> 4];
  result += digits[byte & 0x0F];
  return result;
}

std::string TranslateFilenameFromLocalToPar2(std::ostream& /*outstream*/, std::ostream& errstream,
                                             NoiseLevel noiselevel, const std::string& localname) {
  const bool normal = Shows(noiselevel, NoiseLevel::Normal);

  for (char c : localname) {
    // The check runs per character, so a name with three colons draws three warnings.
    if (normal && IsDubiousCharacter(c)) {
      errstream << "WARNING: A filename contains the character '" << c
                << "' which some systems do not allow in filenames." << std::endl;
    }
    if (normal && c == '\\') {
      errstream << "WARNING: Found Windows-style slash '\\' in filename.  Windows systems may have trouble with it."
                << std::endl;
    }
  }

  if (normal && localname.size() >= 2 && localname[1] == ':') {
    errstream << "WARNING: The second character in the filename \"" << localname << "\" is a colon (':')." << std::endl;
    errstream << "       This may be interpreted by Windows systems as an absolute path." << std::endl;
    WarnAbsolutePath(errstream);
  }

  if (normal && !localname.empty() && localname[0] == '/') {
    errstream << "WARNING: The first character in the filename \"" << localname << "\" is an HTML-slash ('/')."
              << std::endl;
    errstream << "       This may be interpreted by UNIX systems as an absolute path." << std::endl;
    WarnAbsolutePath(errstream);
  }

  // Unlike the other warnings, this one already shows at Quiet.
  if (Shows(noiselevel, NoiseLevel::Quiet) && localname.find("../") != std::string::npos) {
    errstream << "WARNING: The filename \"" << localname << "\" contains \"..\"." << std::endl;
    errstream << "       This is a parent directory. This file may be ignored" << std::endl;
    errstream << "       by Par clients because parent directories are a way" << std::endl;
    errstream << "       for an attacker to overwrite system files." << std::endl;
  }

  // The length is that of the whole name in bytes, directories included; exactly 255 draws no
  // warning.
  if (normal && localname.size() > 255) {
    errstream << "WARNING: A filename is over 255 characters.  That may be too long" << std::endl;
    errstream << "         for Windows systems to handle." << std::endl;
  }

  return localname;
}

std::string TranslateFilenameFromPar2ToLocal(std::ostream& /*outstream*/, std::ostream& errstream,
                                             NoiseLevel noiselevel, const std::string& storedname,
                                             BackslashReading backslashes) {
  const bool report = Shows(noiselevel, NoiseLevel::Quiet);
  const std::string encodedDot = UrlEncodeChar('.');
  const std::string parentLine =
      "INFO: Found attempt to write parent directory.  Changing \"..\" to \"" + encodedDot + encodedDot + "\"";

  // Separators first, so that a stored "..\x" is caught below as "../x".
  // Only control characters are unusable here; ':' is an ordinary character.
  std::string result;
  result.reserve(storedname.size());
  for (char c : storedname) {
    // Read as a character, a backslash falls through to the last branch and is kept, being above
    // 0x20.
    if (c == '\\' && backslashes == BackslashReading::Separator) {
      result += '/';
      if (report) {
        errstream << "INFO: Found Windows-style slash in filename.  Changing to UNIX-style slash." << std::endl;
      }
    } else if (static_cast<unsigned char>(c) < 0x20) {
      const std::string encoded = UrlEncodeChar(c);
      result += encoded;
      if (report) {
        errstream << "INFO: Found illegal character '" << c << "' in filename.  Changed it to \"" << encoded << "\""
                  << std::endl;
      }
    } else {
      // '%' is kept as it is, so a stored "%0A" and a stored newline give the same local name, and
      // the result cannot be turned back reliably.
      result += c;
    }
  }

  // Must come before the check for a leading slash, because dropping "." can expose one: ".//x"
  // becomes "/x" here and "%2Fx" below.
  result = WithoutCurrentDirectoryComponents(result);

  if (!result.empty() && result[0] == '/') {
    const std::string encoded = UrlEncodeChar('/');
    result.replace(0, 1, encoded);
    if (report) {
      errstream << "INFO: Found attempt to write absolute path.  Changing '/' at start of filename to \"" << encoded
                << "\"" << std::endl;
    }
  }

  // Searching from the start again still ends, as each pass removes one match and the encoded dots
  // cannot form another: "../../x" becomes "%2E%2E/../x", then "%2E%2E/%2E%2E/x". The match is on
  // text, not on components, so "a../b" changes too, to "a%2E%2E/b".
  for (std::string::size_type at = result.find("../"); at != std::string::npos; at = result.find("../")) {
    result.replace(at, 2, encodedDot + encodedDot);
    if (report) errstream << parentLine << std::endl;
  }

  // A last ".." component names the parent even without a following slash.
  const std::string::size_type last = result.rfind('/') == std::string::npos ? 0 : result.rfind('/') + 1;
  // Compares the whole last component, so "a/.." becomes "a/%2E%2E" but "a/x.." is left alone;
  // after a trailing slash the component is empty and does not match.
  if (result.compare(last, std::string::npos, "..") == 0) {
    result.replace(last, 2, encodedDot + encodedDot);
    if (report) errstream << parentLine << std::endl;
  }

  return result;
}
