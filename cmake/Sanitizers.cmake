# AddressSanitizer and UndefinedBehaviorSanitizer over everything built here
# (-DORVANE_SANITIZE=ON; scripts/test runs every suite in such a build, in
# build-asan/). Undefined behaviour aborts, so it fails the test that met it.

option(ORVANE_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# What the suites of a sanitizer build run with (orvane_add_test_area).
set(orvane_asan_options "detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1")
set(ORVANE_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=${orvane_asan_options}"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/ubsan.supp")
# Suites that run Qt WebEngine: its Chromium frees some objects with a sized
# delete whose size differs from the allocation's, entirely inside the
# library; that one check is off for them (set after the list above, so it
# wins).
set(ORVANE_WEBENGINE_SANITIZER_ENVIRONMENT "ASAN_OPTIONS=${orvane_asan_options}:new_delete_type_mismatch=0")
# Suites that speak through speech-dispatcher: libspeechd reads the voice list
# (thousands of espeak-ng voices) with strstr over the whole reply, which the
# checking strstr turns from a moment into minutes; and Qt's speechd plugin
# never frees one list reply. Both are inside those libraries.
set(ORVANE_SPEECH_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=${orvane_asan_options}:intercept_strstr=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-speechd.supp")

# Suites that talk to Evolution Data Server: its sources registry can leave
# the proxies of a thread still winding down at exit, entirely inside GIO.
# Full unwinding lets the suppression name that one function.
set(ORVANE_EDS_SANITIZER_ENVIRONMENT
  "ASAN_OPTIONS=${orvane_asan_options}:fast_unwind_on_malloc=0"
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-eds.supp")

# -fno-sanitize=function: clang 14's check of calls through function pointers
# cannot compile a coroutine template ("Cannot represent a difference across
# sections"), and QCoro's are in every file that awaits a timer.
# The libraries and programs of a sanitizer build compile unoptimised: with
# the checks' instrumentation the optimiser takes most of a file's compile
# time (three times an unoptimised one's), and this build exists to run the
# suites once with the checks, not to be fast. It comes after the build
# type's -O2, so it wins.
set(ORVANE_SANITIZER_OPTIMIZATION -O0 CACHE STRING "Optimisation of everything a sanitizer build compiles")
if(ORVANE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer ${ORVANE_SANITIZER_OPTIMIZATION})
  add_link_options(-fsanitize=address,undefined)
endif()
