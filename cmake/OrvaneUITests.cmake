# Test helpers for the views (Tests/OrvaneUITests/<Area>/CMakeLists.txt
# includes this file). Three kinds of suite:
#  - view models: a plain test area, orvane_add_test_area(... LIBS OrvaneUI GUI);
#  - QML behaviour: orvane_add_quick_test, Qt Quick Test on the offscreen platform;
#  - screenshots: orvane_add_screenshot_test, Qt Test classes run under xvfb-run
#    that load a view, keep what they grab as PNGs beside the test output and
#    assert on what a person must see.
# Imported targets belong to the folder that found them: every includer finds.
find_package(Qt6 6.4 REQUIRED COMPONENTS QuickTest)
# What Qt and libdbus never free (the file says why each is there); set in
# every includer's scope, like the imported targets.
set(ORVANE_UI_LEAK_SUPPRESSIONS
    "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/Tests/OrvaneUITests/Support/lsan.supp")
# Qt's xcb platform probes GLX under Xvfb, which loads Mesa's software driver;
# it keeps a buffer it never frees and is unloaded before the leak check runs,
# so its frames could not be named. Loaded from the start, it stays to the
# end, and the suppression names it.
find_file(ORVANE_MESA_SOFTWARE_DRIVER swrast_dri.so
          PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/dri /usr/lib/dri NO_DEFAULT_PATH)
if(ORVANE_SANITIZE AND ORVANE_MESA_SOFTWARE_DRIVER)
  list(APPEND ORVANE_UI_LEAK_SUPPRESSIONS "LD_PRELOAD=${ORVANE_MESA_SOFTWARE_DRIVER}")
endif()
include_guard(GLOBAL)

if(NOT TARGET OrvaneUITestSupport)
  set(ui_support ${CMAKE_SOURCE_DIR}/Tests/OrvaneUITests/Support)
  add_library(OrvaneUITestSupport STATIC ${ui_support}/ViewCapture.h ${ui_support}/ViewCapture.cpp)
  target_include_directories(OrvaneUITestSupport PUBLIC ${ui_support})
  target_link_libraries(OrvaneUITestSupport PUBLIC OrvaneTestSupport OrvaneUI Qt6::Quick Qt6::Test)
  target_compile_options(OrvaneUITestSupport PRIVATE ${ORVANE_WARNINGS})
  orvane_compile_suite(OrvaneUITestSupport)
endif()

# orvane_add_quick_test(<name> [LIBS ...])
# Every tst_*.qml in the calling folder, run by one QUICK_TEST_MAIN program
# with the build's QML modules on the import path. A setup.cpp in the folder,
# if any, is compiled in (QUICK_TEST_MAIN_WITH_SETUP lives there instead).
function(orvane_add_quick_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  file(GLOB qml_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.qml)
  # The suite's own home folders, named before Qt Quick Test's main starts.
  add_executable(${name} ${sources} ${qml_tests} ${CMAKE_SOURCE_DIR}/Tests/Support/QuickTestHome.cpp)
  orvane_refresh_autogen(${name} "${sources}")
  target_link_libraries(${name} PRIVATE Qt6::QuickTest OrvaneUI OrvaneTestSupport ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  orvane_compile_suite(${name})
  add_test(NAME ${name} COMMAND ${name} -input ${CMAKE_CURRENT_SOURCE_DIR} -import ${ORVANE_QML_OUTPUT_DIRECTORY})
  set(environment ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR} QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
                  ORVANE_TESTING=1 QT_QUICK_CONTROLS_STYLE=Basic)
  if(ORVANE_SANITIZE)
    list(APPEND environment ${ORVANE_SANITIZER_ENVIRONMENT} ${ORVANE_UI_LEAK_SUPPRESSIONS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "unit" TIMEOUT 300 ENVIRONMENT "${environment}")
endfunction()

# orvane_add_screenshot_test(<name> [WIDGETS] [LIBS ...] [LAUNCHER command...])
# A test area (every .cpp in the folder, ORVANE_TEST_CLASS) run on a real X
# server (Xvfb) with Qt Quick's software renderer, so the grabbed pixels are
# what the window shows. The PNGs go to <build folder>/screenshots/ (CI keeps
# them as artefacts). LAUNCHER runs the suite and its X server inside
# something (ORVANE_OWN_NAMESPACES).
function(orvane_add_screenshot_test name)
  cmake_parse_arguments(ARG "WIDGETS" "TIMEOUT;PROCESSORS" "LIBS;LAUNCHER" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  # Qt Test's own watchdog ends a stuck function before ctest kills the
  # suite, so the log holds every thread's stack.
  math(EXPR function_timeout_ms "(${ARG_TIMEOUT} - 30) * 1000")
  # A suite still running shortly before its time-out logs its threads' stacks.
  math(EXPR stacks_after "${ARG_TIMEOUT} - 45")
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${sources})
  orvane_refresh_autogen(${name} "${sources}")
  # A suite that links Qt Widgets (directly or through a library) needs a
  # QApplication: Qt Test's input helpers then take the application for one.
  set(main OrvaneTestMainGui)
  if(ARG_WIDGETS)
    set(main OrvaneTestMainWidgets)
  endif()
  target_link_libraries(${name} PRIVATE ${main} OrvaneUITestSupport ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  orvane_compile_suite(${name})
  find_program(XVFB_RUN xvfb-run REQUIRED)
  add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} ${XVFB_RUN} -a -s "-screen 0 1600x1200x24" $<TARGET_FILE:${name}>)
  set(environment ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR} QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software
                  ORVANE_TESTING=1 QT_QUICK_CONTROLS_STYLE=Basic
                  ORVANE_SCREENSHOT_DIR=${CMAKE_CURRENT_BINARY_DIR}/screenshots
                  QTEST_FUNCTION_TIMEOUT=${function_timeout_ms} ORVANE_SUITE_STACKS_AFTER=${stacks_after})
  if(ORVANE_SANITIZE)
    list(APPEND environment ${ORVANE_SANITIZER_ENVIRONMENT} ${ORVANE_UI_LEAK_SUPPRESSIONS})
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "screenshot" TIMEOUT ${ARG_TIMEOUT} PROCESSORS ${ARG_PROCESSORS}
                                           ENVIRONMENT "${environment}")
endfunction()

# orvane_desktop_program_test(<test> [PROCESSORS n])
# A suite that starts the desktop program itself, registered with
# LAUNCHER ${ORVANE_OWN_NAMESPACES}: the program binds the local servers'
# fixed loopback ports, so each suite has a network of its own. Qt Quick
# draws in software (Xvfb has no GPU, and the GL driver Mesa loads for it is
# unloaded before a leak check could name it), and a sanitizer build
# suppresses Qt's own leaks at exit as in the view suites. PROCESSORS (2
# unless given) is what the suite keeps busy at once: the program drawing in
# software, and its X server or mail servers beside it.
function(orvane_desktop_program_test test)
  cmake_parse_arguments(ARG "" "PROCESSORS" "" ${ARGN})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 2)
  endif()
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT QT_QUICK_BACKEND=software)
  set_property(TEST ${test} PROPERTY PROCESSORS ${ARG_PROCESSORS})
  if(ORVANE_SANITIZE)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${ORVANE_UI_LEAK_SUPPRESSIONS})
  endif()
endfunction()
