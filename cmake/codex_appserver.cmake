# The scripted stand-in for `codex app-server` that tests and benchmarks start
# (through the fake `codex` when FAKE_CODEX_APP_SERVER names it).
if(ZZ_BUILD_TESTS)
  add_executable(fake-codex-app-server ${CMAKE_SOURCE_DIR}/tests/fakes/codex_app_server.cpp)
  target_link_libraries(fake-codex-app-server PRIVATE nlohmann_json::nlohmann_json)
  set_target_properties(fake-codex-app-server PROPERTIES
    OUTPUT_NAME codex-app-server
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
  # The test programs are defined later, in tests/.
  cmake_language(DEFER CALL add_dependencies unit_tests fake-codex-app-server)
  cmake_language(DEFER CALL add_dependencies benchmarks fake-codex-app-server)
endif()
