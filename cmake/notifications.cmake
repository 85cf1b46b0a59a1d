# Desktop notifications on Linux go over D-Bus through GLib's GIO (no GUI).
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0)
target_link_libraries(zudozudevu_core PUBLIC PkgConfig::GIO)

# A session-bus notification server for the tests: owns
# org.freedesktop.Notifications and writes each notification to a file.
if(ZZ_BUILD_TESTS)
  add_executable(zz-notification-server ${CMAKE_SOURCE_DIR}/tests/fakes/notification_server.cpp)
  target_link_libraries(zz-notification-server PRIVATE PkgConfig::GIO)
  set_target_properties(zz-notification-server PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/fakes)
  cmake_language(DEFER CALL add_dependencies unit_tests zz-notification-server)
endif()
