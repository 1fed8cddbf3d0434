#include "files/filename_translation.h"

#include <cstring>

namespace {

// Characters that some file systems refuse in names.
bool IsDubiousCharacter(char c) {
  return static_cast<unsigned char>(c) < 0x20 || (c != '\0' && std::strchr("\"*:<>?|", c) != nullptr);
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
  result += digits[byte >> 4];
  result += digits[byte & 0x0F];
  return result;
}

std::string TranslateFilenameFromLocalToPar2(std::ostream& /*outstream*/, std::ostream& errstream,
                                             NoiseLevel noiselevel, const std::string& localname) {
  const bool normal = Shows(noiselevel, NoiseLevel::Normal);

  for (char c : localname) {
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

  if (Shows(noiselevel, NoiseLevel::Quiet) && localname.find("../") != std::string::npos) {
    errstream << "WARNING: The filename \"" << localname << "\" contains \"..\"." << std::endl;
    errstream << "       This is a parent directory. This file may be ignored" << std::endl;
    errstream << "       by Par clients because parent directories are a way" << std::endl;
    errstream << "       for an attacker to overwrite system files." << std::endl;
  }

  if (normal && localname.size() > 255) {
    errstream << "WARNING: A filename is over 255 characters.  That may be too long" << std::endl;
    errstream << "         for Windows systems to handle." << std::endl;
  }

  return localname;
}

std::string TranslateFilenameFromPar2ToLocal(std::ostream& /*outstream*/, std::ostream& errstream,
                                             NoiseLevel noiselevel, const std::string& storedname) {
  const bool report = Shows(noiselevel, NoiseLevel::Quiet);
  const std::string encodedDot = UrlEncodeChar('.');
  const std::string parentLine =
      "INFO: Found attempt to write parent directory.  Changing \"..\" to \"" + encodedDot + encodedDot + "\"";

  // Separators first, so that a stored "..\x" is caught below as "../x".
  std::string result;
  result.reserve(storedname.size());
  for (char c : storedname) {
    if (c == '\\') {
      result += '/';
      if (report) {
        errstream << "INFO: Found Windows-style slash in filename.  Changing to UNIX-style slash." << std::endl;
      }
    } else if (static_cast<unsigned char>(c) < 0x20 || c == ':') {
      const std::string encoded = UrlEncodeChar(c);
      result += encoded;
      if (report) {
        errstream << "INFO: Found illegal character '" << c << "' in filename.  Changed it to \"" << encoded << "\""
                  << std::endl;
      }
    } else {
      result += c;
    }
  }

  if (!result.empty() && result[0] == '/') {
    const std::string encoded = UrlEncodeChar('/');
    result.replace(0, 1, encoded);
    if (report) {
      errstream << "INFO: Found attempt to write absolute path.  Changing '/' at start of filename to \"" << encoded
                << "\"" << std::endl;
    }
  }

  for (std::string::size_type at = result.find("../"); at != std::string::npos; at = result.find("../")) {
    result.replace(at, 2, encodedDot + encodedDot);
    if (report) errstream << parentLine << std::endl;
  }

  // A whole "." or ".." component names the directory itself or its parent
  // even without a following slash (the last component, or a bare ".."),
  // so it is encoded as well. Only "." components and a final ".." can be
  // left after the pass above.
  std::string::size_type start = 0;
  while (start <= result.size()) {
    std::string::size_type end = result.find('/', start);
    if (end == std::string::npos) end = result.size();
    const std::string component = result.substr(start, end - start);
    if (component == ".") {
      result.replace(start, 1, encodedDot);
      end += encodedDot.size() - 1;
      if (report) {
        errstream << "INFO: Found attempt to write current directory.  Changing \".\" to \"" << encodedDot << "\""
                  << std::endl;
      }
    } else if (component == "..") {
      result.replace(start, 2, encodedDot + encodedDot);
      end += 2 * encodedDot.size() - 2;
      if (report) errstream << parentLine << std::endl;
    }
    start = end + 1;
  }

  return result;
}
