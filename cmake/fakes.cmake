# Compiled stand-ins for agent programs. zz-stream-writer writes timestamped
# stream-json lines for the chat-turn benchmark.
if(ZZ_BUILD_TESTS)
  add_executable(zz-stream-writer ${CMAKE_SOURCE_DIR}/tests/fakes/stream_writer.cpp)
  set_target_properties(zz-stream-writer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The benchmarks run it; it is defined before them, so tie them together at the end.
  cmake_language(DEFER CALL add_dependencies benchmarks zz-stream-writer)
endif()
