# Desktop notifications on Linux go over D-Bus through GLib's GIO (no GUI). Its
# headers are needed by the one source that talks to the bus only.
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/platform/notifications.cpp
  PROPERTIES INCLUDE_DIRECTORIES "${GIO_INCLUDE_DIRS}" COMPILE_OPTIONS "${GIO_CFLAGS_OTHER}")
target_link_libraries(zudozudevu_core PUBLIC ${GIO_LINK_LIBRARIES})

# A session-bus notification server for the tests: owns
# org.freedesktop.Notifications and writes each notification to a file.
if(ZZ_BUILD_TESTS)
  add_executable(zz-notification-server ${CMAKE_SOURCE_DIR}/tests/fakes/notification_server.cpp)
  target_link_libraries(zz-notification-server PRIVATE PkgConfig::GIO)
  set_target_properties(zz-notification-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
  cmake_language(DEFER CALL add_dependencies unit_tests zz-notification-server)
endif()
