# The program's version list: major and minor are fixed here; the build number is
# worked out at build time from the revision tool's answer (see GenVersion.cmake).
set(ORVATH_VERSION_MAJOR 4)
set(ORVATH_VERSION_MINOR 2)
set(ORVATH_VERSION_BUILD "" CACHE STRING
  "Build number of a release build; empty takes it from git at build time")
find_package(Git QUIET)

# The answer is asked on every build, but the header is rewritten only when the
# answer changes, so an unchanged checkout rebuilds nothing.
set(ORVATH_VERSION_HEADER ${CMAKE_BINARY_DIR}/src/generated/BuildAnswer.h)
add_custom_target(orvath_version
  COMMAND ${CMAKE_COMMAND}
          -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUT=${ORVATH_VERSION_HEADER}
          -DGIT=${GIT_EXECUTABLE}
          -DFIXED_BUILD=${ORVATH_VERSION_BUILD}
          -P ${CMAKE_CURRENT_LIST_DIR}/GenVersion.cmake
  BYPRODUCTS ${ORVATH_VERSION_HEADER}
  COMMENT "Checking the build number"
  VERBATIM)
