# The desktop shell.
#
# Always: the configuration and icons compiled in as data, and the parts of the
# shell that need no GUI (configuration, permission set, asset lookup, bridge,
# built-in commands, single instance). They join the core library so the unit
# tests reach them without a window.
#
# With ZZ_BUILD_SHELL: the wx layer and the application executable
# build/app/zudozudevu, with the built page (web/dist) compressed into it.

# --- small data files as byte arrays (configure time; a change re-runs cmake)
function(zz_embed_small_files out_cpp)
  set(body "// Generated from config/ and resources/icons by cmake/shell.cmake. Do not edit.\n#include \"shell/embedded.h\"\n\nnamespace embedded {\n")
  set(args ${ARGN})
  list(LENGTH args n)
  math(EXPR last "${n} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} fn)
    list(GET args ${j} file)
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(REGEX REPLACE "(([^,]*,){16})" "\\1\n  " bytes "${bytes}")
    string(APPEND body "namespace {\nconst char k_${fn}[] = {\n  ${bytes}0};\n}  // namespace\n")
    string(APPEND body "std::string_view ${fn}() { return {k_${fn}, ${size}}; }\n\n")
  endforeach()
  string(APPEND body "}  // namespace embedded\n")
  file(WRITE ${out_cpp}.tmp "${body}")
  configure_file(${out_cpp}.tmp ${out_cpp} COPYONLY)
endfunction()

set(ZZ_EMBEDDED_CPP ${CMAKE_BINARY_DIR}/generated/embedded_data.cpp)
zz_embed_small_files(${ZZ_EMBEDDED_CPP}
  app_json ${CMAKE_SOURCE_DIR}/config/app.json
  window_json ${CMAKE_SOURCE_DIR}/config/window.json
  permissions_json ${CMAKE_SOURCE_DIR}/config/permissions.json
  tray_icon_png ${CMAKE_SOURCE_DIR}/resources/icons/tray.png
  window_icon_png ${CMAKE_SOURCE_DIR}/resources/icons/32x32.png)

file(GLOB ZZ_SHELL_LOGIC CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/shell/*.cpp)
target_sources(zudozudevu_core PRIVATE ${ZZ_SHELL_LOGIC} ${ZZ_EMBEDDED_CPP})
