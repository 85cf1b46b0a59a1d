# libFuzzer programs for the agent output parsers, built with clang when it is
# installed (the main build may use another compiler, so they are compiled by
# commands of their own). They are built, not run: run one by hand, for example
#   build/fuzz/claude_parser_fuzz -max_total_time=60
# The parsers and what they use compile without the rest of the core.
find_program(ZZ_CLANGXX NAMES clang++ clang++-19 clang++-18 clang++-17 clang++-16 clang++-15 clang++-14)
if(ZZ_CLANGXX AND ZZ_BUILD_TESTS)
  set(ZZ_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
  set(ZZ_FUZZ_FLAGS -std=c++2b -O1 -g -fsanitize=fuzzer-no-link,address,undefined -I${CMAKE_SOURCE_DIR}/src)
  file(GLOB ZZ_FUZZ_HEADERS ${CMAKE_SOURCE_DIR}/src/backend/*.h ${CMAKE_SOURCE_DIR}/src/base/text.h)

  # Each source is compiled once and shared by both programs.
  function(zz_fuzz_object src out_var)
    get_filename_component(stem ${src} NAME_WE)
    set(obj ${ZZ_FUZZ_DIR}/${stem}.o)
    add_custom_command(
      OUTPUT ${obj}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${ZZ_FUZZ_DIR}
      COMMAND ${ZZ_CLANGXX} ${ZZ_FUZZ_FLAGS} -c ${src} -o ${obj}
      DEPENDS ${src} ${ZZ_FUZZ_HEADERS}
      COMMENT "Compiling ${stem} for the fuzzers"
      VERBATIM)
    set(${out_var} ${obj} PARENT_SCOPE)
  endfunction()

  set(ZZ_FUZZ_COMMON)
  foreach(src src/backend/events.cpp src/backend/json_read.cpp src/backend/claude_parser.cpp
              src/backend/codex_parser.cpp src/base/text.cpp)
    zz_fuzz_object(${CMAKE_SOURCE_DIR}/${src} obj)
    list(APPEND ZZ_FUZZ_COMMON ${obj})
  endforeach()

  set(ZZ_FUZZ_OUTPUTS)
  foreach(name claude_parser codex_parser)
    zz_fuzz_object(${CMAKE_SOURCE_DIR}/tests/fuzz/${name}_fuzz.cpp main_obj)
    set(out ${ZZ_FUZZ_DIR}/${name}_fuzz)
    add_custom_command(
      OUTPUT ${out}
      COMMAND ${ZZ_CLANGXX} -fsanitize=fuzzer,address,undefined ${main_obj} ${ZZ_FUZZ_COMMON} -lsimdjson -o ${out}
      DEPENDS ${main_obj} ${ZZ_FUZZ_COMMON}
      COMMENT "Linking fuzzer ${name}_fuzz"
      VERBATIM)
    list(APPEND ZZ_FUZZ_OUTPUTS ${out})
  endforeach()
  add_custom_target(fuzzers ALL DEPENDS ${ZZ_FUZZ_OUTPUTS})
endif()
