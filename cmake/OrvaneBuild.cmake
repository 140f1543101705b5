# Helpers shared by every target of the project.

# A discarded orvane::Task (a coroutine started and left unowned, its
# exception lost) is an error, not a warning.
set(ORVANE_WARNINGS -Wall -Wextra -Wno-missing-field-initializers -Werror=unused-result)

# CMake's moc step (AUTOMOC under Ninja) is not re-run when a glob brings a new
# header into an existing build folder, so a new QObject class fails to link
# until the folder is wiped. When the globbed list differs from the one the
# last configure saw, removing the step's stamp makes the next build run it.
function(orvane_refresh_autogen name sources)
  string(SHA256 listed "${sources}")
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}_sources.sha256)
  set(before "")
  if(EXISTS ${stamp})
    file(READ ${stamp} before)
  endif()
  if(NOT before STREQUAL listed)
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/timestamp)
    file(WRITE ${stamp} ${listed})
  endif()
endfunction()

# orvane_add_library(<name> [PRECOMPILED <set>] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# Compiles every .cpp below the calling folder. A library that has no code yet
# is an interface target carrying its dependencies, so the layering is already
# in place for the code that arrives later. PRECOMPILED names the set of
# precompiled headers it shares (cmake/Precompiled.cmake; "network" unless
# given), which must hold nothing the library may not use.
function(orvane_add_library name)
  cmake_parse_arguments(ARG "" "PRECOMPILED" "PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_PRECOMPILED)
    set(ARG_PRECOMPILED network)
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  set(cpp_sources ${sources})
  list(FILTER cpp_sources INCLUDE REGEX "\\.cpp$")
  if(cpp_sources)
    add_library(${name} SHARED ${sources})
    orvane_refresh_autogen(${name} "${sources}")
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
    orvane_precompile_headers(${name} ${ARG_PRECOMPILED})
    orvane_unity_batches(${name} ${ORVANE_UNITY_LIBRARY_BATCH_SIZE} BY_FOLDER)
    orvane_install_library(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/Sources)
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  endif()
endfunction()

# Suites, their fixtures and the benchmarks compile in unity batches: a test
# file's own code is small beside the standard, Qt and project headers it
# parses, so several files of one target share one parse. The batch size
# bounds a compiler's memory (a batch of 16 suite files takes well under 1 GB).
# File-local names must therefore differ between the files of one target:
# name a helper for what it does in its file rather than excluding the file.
# The libraries batch too, folder by folder (a file-local name need only
# differ from those of its own folder's files): with their headers already
# precompiled it still cuts their compile time by about a quarter (1,706 to
# 1,245 processor-seconds), most of it the optimiser's work on the inline
# code every file of a folder instantiates alike.
option(ORVANE_UNITY_BUILD "Compile the suites and libraries in unity batches" ON)
set(ORVANE_UNITY_BATCH_SIZE 16 CACHE STRING "Files per unity batch of a suite")
set(ORVANE_UNITY_LIBRARY_BATCH_SIZE 16 CACHE STRING "Files per unity batch of a library")

# orvane_unity_batches(<target> [<size>] [BY_FOLDER])
# Compiles the target's .cpp files of the source tree in batches of <size>
# (ORVANE_UNITY_BATCH_SIZE unless given): each batch is a file in the build
# folder that includes its members by their path below the source folder.
# CMake's own unity files name their members by absolute path, so no batch
# of one clone is ever found in ccache by another (CI builds a fresh clone in
# a folder of its own); these read the same in every clone. A member stays a
# source of the target (HEADER_FILE_ONLY), so AUTOMOC still makes the .moc
# file it includes. BY_FOLDER keeps each batch inside one folder: the files
# of a folder share most of their headers, and only they need names apart.
function(orvane_unity_batches target)
  if(NOT ORVANE_UNITY_BUILD)
    return()
  endif()
  cmake_parse_arguments(ARG "BY_FOLDER" "" "" ${ARGN})
  set(size ${ORVANE_UNITY_BATCH_SIZE})
  if(ARG_UNPARSED_ARGUMENTS)
    list(GET ARG_UNPARSED_ARGUMENTS 0 size)
  endif()
  get_target_property(sources ${target} SOURCES)
  set(members)
  foreach(source ${sources})
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    # Generated files (moc, rcc, QML type registration) stay units of their
    # own: they live in the build folder, often below the source folder.
    string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
    if(in_build EQUAL 0)
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
    if(NOT relative MATCHES "^\\.\\.")
      list(APPEND members ${relative})
    endif()
  endforeach()
  list(LENGTH members count)
  if(count LESS 2)
    return()
  endif()
  # Groups: one per folder, or one for the whole target.
  set(groups all)
  set(group_all ${members})
  if(ARG_BY_FOLDER)
    set(groups)
    foreach(relative ${members})
      get_filename_component(folder ${relative} DIRECTORY)
      string(MAKE_C_IDENTIFIER "${folder}" group)
      if(NOT group IN_LIST groups)
        list(APPEND groups ${group})
        set(group_${group})
      endif()
      list(APPEND group_${group} ${relative})
    endforeach()
  endif()
  set(batch 0)
  foreach(group ${groups})
    set(left ${group_${group}})
    list(LENGTH left count)
    if(count LESS 2)
      continue()  # a lone file compiles as itself
    endif()
    set(index 0)
    set(text "")
    foreach(relative ${left})
      string(APPEND text "#include \"${relative}\"\n")
      set_source_files_properties(${CMAKE_SOURCE_DIR}/${relative} TARGET_DIRECTORY ${target}
                                  PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
      if(index EQUAL size OR index EQUAL count)
        set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_batches/batch_${batch}.cpp)
        file(CONFIGURE OUTPUT ${file} CONTENT "// Generated: one unity batch of ${target}.\n${text}" @ONLY)
        target_sources(${target} PRIVATE ${file})
        math(EXPR batch "${batch} + 1")
        math(EXPR count "${count} - ${index}")
        set(index 0)
        set(text "")
      endif()
    endforeach()
  endforeach()
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()

# The suites' own code is glue around the libraries they test, which stay
# optimised: compiled unoptimised, a suite batch takes half the time, most of
# it otherwise spent optimising and generating the inline code of the
# headers. The benchmarks and fixtures stay optimised.
set(ORVANE_SUITE_OPTIMIZATION -O0 CACHE STRING "Optimisation of the test executables' own code")

# orvane_compile_suite(<target>)
# How a test or fixture target compiles: unity batches; a test executable
# unoptimised with the suites' precompiled headers, a fixture library with
# the libraries' (cmake/Precompiled.cmake).
function(orvane_compile_suite target)
  orvane_unity_batches(${target})
  get_target_property(kind ${target} TYPE)
  if(kind STREQUAL "EXECUTABLE")
    target_compile_options(${target} PRIVATE ${ORVANE_SUITE_OPTIMIZATION})
    orvane_precompile_headers(${target} suite)
  else()
    orvane_precompile_headers(${target} gui)
  endif()
endfunction()

# The launcher of every suite that starts the programs or uses their fixed
# loopback ports: network, mount and PID namespaces and a session bus of its
# own (Tests/Support/own-namespaces.sh says why each).
set(ORVANE_OWN_NAMESPACES /bin/sh ${CMAKE_SOURCE_DIR}/Tests/Support/own-namespaces.sh)

# orvane_add_test_area(<name> LIBS ... [GUI | WIDGETS] [XVFB] [LABELS ...] [TIMEOUT s]
#                      [LAUNCHER command...] [FUNCTIONS name...] [CLASSES name...])
# One test executable per area: every .cpp in the calling folder, each file
# registering its Qt Test classes with ORVANE_TEST_CLASS. The shared main runs
# them all, so adding a file never touches a list. GUI runs them under a
# QGuiApplication, WIDGETS under a QApplication (tray icons, menus). XVFB runs
# the suite on its own X server (xvfb-run), for it and the programs it starts.
function(orvane_add_test_area name)
  cmake_parse_arguments(ARG "GUI;WIDGETS;XVFB" "TIMEOUT" "LIBS;LABELS;LAUNCHER;FUNCTIONS;CLASSES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_executable(${name} ${sources})
  orvane_refresh_autogen(${name} "${sources}")
  if(ARG_WIDGETS)
    target_link_libraries(${name} PRIVATE OrvaneTestMainWidgets)
  elseif(ARG_GUI)
    target_link_libraries(${name} PRIVATE OrvaneTestMainGui)
  else()
    target_link_libraries(${name} PRIVATE OrvaneTestMain)
  endif()
  target_link_libraries(${name} PRIVATE OrvaneTestSupport ${ARG_LIBS})
  target_compile_options(${name} PRIVATE ${ORVANE_WARNINGS})
  orvane_compile_suite(${name})
  set(platform offscreen)
  set(command $<TARGET_FILE:${name}>)
  if(ARG_XVFB)
    find_program(XVFB_RUN xvfb-run REQUIRED)
    set(command ${XVFB_RUN} -a -s "-screen 0 1600x1200x24" ${command})
    set(platform xcb)
  endif()
  # LAUNCHER: a command that runs the suite (and its X server) inside
  # something: ORVANE_OWN_NAMESPACES, or a private network of its own.
  # FUNCTIONS: the area's test functions (or "function:row" for one row of a
  # data-driven one), each its own test (<name>.<function>[.<row>]),
  # for an area whose functions take minutes each: they then run side by side
  # rather than one after another in one long test. Every function of the
  # area must be listed (<name>.everyFunctionListed fails otherwise).
  set(tests ${name})
  if(ARG_FUNCTIONS)
    set(tests)
    foreach(function IN LISTS ARG_FUNCTIONS)
      # "function:row" runs one row of a data-driven function.
      set(test_name "${function}")
      if(function MATCHES "^([^:]+):(.+)$")
        string(MAKE_C_IDENTIFIER "${CMAKE_MATCH_2}" row)
        set(test_name "${CMAKE_MATCH_1}.${row}")
      endif()
      add_test(NAME ${name}.${test_name} COMMAND ${ARG_LAUNCHER} ${command} "${function}")
      list(APPEND tests ${name}.${test_name})
    endforeach()
    list(JOIN ARG_FUNCTIONS "|" listed)
    add_test(NAME ${name}.everyFunctionListed
      COMMAND ${CMAKE_COMMAND} -DSUITE=$<TARGET_FILE:${name}> "-DLISTED=${listed}"
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckTestFunctions.cmake)
    set_tests_properties(${name}.everyFunctionListed PROPERTIES LABELS unit)
  elseif(ARG_CLASSES)
    # CLASSES: the area's test classes, each its own test (<name>.<class>),
    # for an area whose classes together outlast the time-out on a slow
    # machine while each alone is well inside it. Every class of the area
    # must be listed (<name>.everyClassListed fails otherwise).
    set(tests)
    foreach(class IN LISTS ARG_CLASSES)
      add_test(NAME ${name}.${class} COMMAND ${ARG_LAUNCHER} ${command} -class ${class})
      list(APPEND tests ${name}.${class})
    endforeach()
    list(JOIN ARG_CLASSES "|" listed)
    add_test(NAME ${name}.everyClassListed
      COMMAND ${CMAKE_COMMAND} -DSUITE=$<TARGET_FILE:${name}> "-DLISTED=${listed}" -DKIND=classes
              -P ${CMAKE_SOURCE_DIR}/cmake/CheckTestFunctions.cmake)
    set_tests_properties(${name}.everyClassListed PROPERTIES LABELS unit)
  else()
    add_test(NAME ${name} COMMAND ${ARG_LAUNCHER} ${command})
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set(labels unit)
  if(ARG_LABELS)
    set(labels ${ARG_LABELS})
  endif()
  # Qt Test ends a test function after 300 s of its own accord; the area's
  # time-out is the one limit, so a slow machine fails on it alone.
  math(EXPR function_timeout_ms "${ARG_TIMEOUT} * 1000")
  # A suite still running shortly before its time-out logs its threads' stacks.
  math(EXPR stacks_after "${ARG_TIMEOUT} - 45")
  set(environment ORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR} QT_QPA_PLATFORM=${platform} ORVANE_TESTING=1
      QTEST_FUNCTION_TIMEOUT=${function_timeout_ms} ORVANE_SUITE_STACKS_AFTER=${stacks_after})
  if(ORVANE_SANITIZE)
    list(APPEND environment ${ORVANE_SANITIZER_ENVIRONMENT})
  endif()
  set_tests_properties(${tests} PROPERTIES
    LABELS "${labels}"
    TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${environment}")
endfunction()
