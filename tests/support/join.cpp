/*
 * Writes the separator before each item but the first, so an empty list gives an empty string.
 */
#include "support/join.h"

namespace testenv {

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace testenv
