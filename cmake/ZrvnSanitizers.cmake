# Instrumented builds, each in a build tree of its own:
#   -DZRVN_SANITIZE=ON   everything with AddressSanitizer and UndefinedBehaviorSanitizer (g++ or clang)
#   -DZRVN_FUZZ=ON       the same with clang, plus libFuzzer coverage; builds the fuzz targets
#                        of tests/fuzz (target zrvn_fuzzers)
# Qt and the other system libraries stay uninstrumented. Any undefined behaviour ends the
# process, so that it fails the test that ran into it.
option(ZRVN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZRVN_FUZZ "Build the libFuzzer targets (clang; implies the sanitizers)" OFF)

if(ZRVN_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "ZRVN_FUZZ needs clang (libFuzzer): configure with CC=clang CXX=clang++")
endif()

if(ZRVN_SANITIZE OR ZRVN_FUZZ)
  if(MSVC)
    message(FATAL_ERROR "ZRVN_SANITIZE and ZRVN_FUZZ are for g++ and clang")
  endif()
  set(ZRVN_SANITIZER_FLAGS
    -fsanitize=address,undefined
    -fno-sanitize-recover=undefined
    -fno-omit-frame-pointer)
  add_compile_options(${ZRVN_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
  if(ZRVN_FUZZ)
    # Coverage feedback for libFuzzer in every library; only the fuzz targets link its main().
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()

  # Options for every program that CTest runs in this tree, set in CTest's own environment
  # (also when ctest is started by hand). LeakSanitizer reads the suppressions of leaks inside
  # third-party libraries from the repository.
  set(ZRVN_LSAN_SUPPRESSIONS ${CMAKE_SOURCE_DIR}/tests/sanitizers/lsan.supp)
  file(WRITE ${CMAKE_BINARY_DIR}/sanitizer-env.cmake
    "if(NOT DEFINED ENV{ASAN_OPTIONS})\n"
    "  set(ENV{ASAN_OPTIONS} \"detect_leaks=1:strict_init_order=1:check_initialization_order=1:detect_stack_use_after_return=1\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{LSAN_OPTIONS})\n"
    "  set(ENV{LSAN_OPTIONS} \"suppressions=${ZRVN_LSAN_SUPPRESSIONS}:print_suppressions=0\")\n"
    "endif()\n"
    "if(NOT DEFINED ENV{UBSAN_OPTIONS})\n"
    "  set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1\")\n"
    "endif()\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY
    TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/sanitizer-env.cmake)
endif()
