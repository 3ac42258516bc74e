/*
 * Builds one CSV record for the export. Fields are joined with commas and the record ends in a
 * single line feed. A field is quoted only when needsQuotes finds a comma, quote, CR or LF in it,
 * or leading white space.
 */
#include "shell/csv.h"

namespace {

bool beginsWithSpace(const std::string& f) {
  if (f.empty()) return false;
  unsigned char c = static_cast<unsigned char>(f[0]);
  // Only the first character is tested, so trailing white space never forces quotes.
  if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') return true;
  // U+0085 and U+00A0 count as white space too.
  return f.size() >= 2 && c == 0xC2 &&
         (static_cast<unsigned char>(f[1]) == 0x85 || static_cast<unsigned char>(f[1]) == 0xA0);
}

bool needsQuotes(const std::string& f) {
  return f.find_first_of(",\"\r\n") != std::string::npos || beginsWithSpace(f);
}

}  // namespace

std::string csvRecord(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    const std::string& f = fields[i];
    if (!needsQuotes(f)) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      // Each quote is written twice inside the quoted field: a"b becomes "a""b".
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += '\n';
  return out;
}
