# The agent output parsers read lines with simdjson.
find_package(simdjson REQUIRED)
target_link_libraries(zudozudevu_core PRIVATE simdjson::simdjson)
