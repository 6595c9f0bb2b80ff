# Installs the build tree into a fresh prefix and checks what a site gets:
# the kiosk executable and the example settings file (with the README).
#   cmake -DBUILD_DIR=<build> -DPREFIX=<prefix> -DSOURCE_DIR=<source> -P check_install.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

foreach(path bin/zorvane bin/zorvane-preview share/zorvane/zrvn.xml share/doc/zorvane/README.md)
  if(NOT EXISTS "${PREFIX}/${path}")
    message(FATAL_ERROR "not installed: ${path}\n${output}")
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/bin" OR IS_DIRECTORY "${PREFIX}/bin/zorvane")
  message(FATAL_ERROR "bin/zorvane is not a file")
endif()
execute_process(COMMAND test -x "${PREFIX}/bin/zorvane" RESULT_VARIABLE not_executable)
if(NOT not_executable EQUAL 0)
  message(FATAL_ERROR "bin/zorvane is not executable")
endif()

# The installed example is the one in the sources, byte for byte.
file(SHA256 "${PREFIX}/share/zorvane/zrvn.xml" installed)
file(SHA256 "${SOURCE_DIR}/examples/zrvn.xml" original)
if(NOT installed STREQUAL original)
  message(FATAL_ERROR "share/zorvane/zrvn.xml differs from examples/zrvn.xml")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "installed and checked: bin/zorvane, bin/zorvane-preview, share/zorvane/zrvn.xml, share/doc/zorvane/README.md")
