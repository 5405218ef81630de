# The zent-2 program: the GTK 3 + WebKitGTK window shell around the portable core.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZENT_GTK REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 libsoup-3.0 gio-unix-2.0)

# The built UI and the icon become byte arrays; this step runs on every build but only
# rewrites its output when a file changed.
set(ZENT_EMBED_OUT ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)
add_custom_target(zent_embed_ui
  COMMAND ${CMAKE_COMMAND}
    -DDIST=${CMAKE_SOURCE_DIR}/ui/dist
    -DFALLBACK=${CMAKE_SOURCE_DIR}/src/shell/gtk/fallback
    -DICON=${CMAKE_SOURCE_DIR}/icons/32x32.png
    -DOUT=${ZENT_EMBED_OUT}
    -P ${CMAKE_SOURCE_DIR}/cmake/embed_ui.cmake
  BYPRODUCTS ${ZENT_EMBED_OUT}
  COMMENT "Embedding the UI"
  VERBATIM)

file(GLOB ZENT_APP_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/app/*.cpp
  ${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp
  ${CMAKE_SOURCE_DIR}/config/*.cpp)

# Two programs: `zent-2`, the command people and desktops run, links GIO only and hands a
# launch to the running instance; the window program (libexec/zent-2/zent-2, in the build
# tree as once installed) is what it becomes, by exec, when no instance runs. Each finds
# the other by the same relative paths, so an installed tree can move as a whole.
include(GNUInstallDirs)
set(ZENT_WINDOW_DIR ${CMAKE_INSTALL_LIBEXECDIR}/zent-2)
file(RELATIVE_PATH ZENT_WINDOW_FROM_BIN ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${ZENT_WINDOW_DIR}/zent-2)
file(RELATIVE_PATH ZENT_LAUNCHER_FROM_WINDOW ${CMAKE_INSTALL_PREFIX}/${ZENT_WINDOW_DIR}
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zent-2)

add_executable(zent-2-window ${CMAKE_SOURCE_DIR}/src/main.cpp ${ZENT_APP_SOURCES} ${ZENT_EMBED_OUT})
add_dependencies(zent-2-window zent_embed_ui)
target_include_directories(zent-2-window PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_link_libraries(zent-2-window PRIVATE zent_core PkgConfig::ZENT_GTK)
set_target_properties(zent-2-window PROPERTIES OUTPUT_NAME zent-2
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/libexec/zent-2)
target_compile_definitions(zent-2-window PRIVATE
  ZENT_LAUNCHER_BUILT="../../zent-2" ZENT_LAUNCHER_RELATIVE="${ZENT_LAUNCHER_FROM_WINDOW}")
# GLib's headers trip -Wpedantic in C++ (function pointer casts); keep the rest of the warnings.
set_source_files_properties(${ZENT_APP_SOURCES} ${ZENT_EMBED_OUT} PROPERTIES COMPILE_OPTIONS "-Wno-pedantic;-Wno-cast-function-type")
if(ZENT_DEV_SERVER)
  target_compile_definitions(zent-2-window PRIVATE ZENT_DEV_SERVER)
endif()

pkg_check_modules(ZENT_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(zent-2 ${CMAKE_SOURCE_DIR}/src/shell/launcher/main.cpp)
add_dependencies(zent-2 zent-2-window)
target_include_directories(zent-2 PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR})
target_link_libraries(zent-2 PRIVATE PkgConfig::ZENT_GIO nlohmann_json::nlohmann_json)
set_target_properties(zent-2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_compile_definitions(zent-2 PRIVATE
  ZENT_WINDOW_PROGRAM_BUILT="libexec/zent-2/zent-2" ZENT_WINDOW_PROGRAM_RELATIVE="${ZENT_WINDOW_FROM_BIN}"
  ZENT_WINDOW_PROGRAM_INSTALLED="${CMAKE_INSTALL_FULL_LIBEXECDIR}/zent-2/zent-2")
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/shell/launcher/main.cpp PROPERTIES
  COMPILE_OPTIONS "-Wno-pedantic;-Wno-cast-function-type")

# A tiny GTK drag source for the end-to-end tests: offers the given files as text/uri-list.
if(EXISTS ${CMAKE_SOURCE_DIR}/tests/e2e/tools/drag-source.c)
  enable_language(C)
  add_executable(zent-drag-source ${CMAKE_SOURCE_DIR}/tests/e2e/tools/drag-source.c)
  target_link_libraries(zent-drag-source PRIVATE PkgConfig::ZENT_GTK)
  set_target_properties(zent-drag-source PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# Tests of shell pieces that need no window: JavaScriptCore runs without a display.
if(ZENT_BUILD_TESTS)
  file(GLOB ZENT_SHELL_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/shell/*_test.cpp)
  foreach(test_source ${ZENT_SHELL_TESTS})
    get_filename_component(test_name ${test_source} NAME_WE)
    add_executable(${test_name} ${test_source} ${CMAKE_SOURCE_DIR}/src/shell/gtk/js_value.cpp)
    target_include_directories(${test_name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${test_name} PRIVATE zent_core PkgConfig::ZENT_GTK GTest::gtest GTest::gmock GTest::gtest_main)
    set_source_files_properties(${test_source} PROPERTIES COMPILE_OPTIONS "-Wno-pedantic")
    gtest_discover_tests(${test_name} DISCOVERY_TIMEOUT 30)
  endforeach()
endif()
