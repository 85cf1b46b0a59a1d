// Strings joined for comparison in tests.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace testenv {

// The items with `separator` between each two ({"a", "b"} and ":" give "a:b").
std::string join(const std::vector<std::string>& items, std::string_view separator);

}  // namespace testenv
