// JSON on nlohmann: records keep their declared key order (ordered_json); free
// maps are written with sorted keys (json).
#pragma once
#include <nlohmann/json.hpp>

using json = nlohmann::json;           // keys sorted: free maps
using ojson = nlohmann::ordered_json;  // keys in insertion order: records
