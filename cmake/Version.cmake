# The program's version list: major and minor are fixed here, the build number is
# the number of commits of the checkout (-1 where git cannot tell).
set(ORVATH_VERSION_MAJOR 4)
set(ORVATH_VERSION_MINOR 2)
find_package(Git QUIET)
set(ORVATH_GIT_ANSWER "")
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}
    OUTPUT_VARIABLE ORVATH_GIT_ANSWER OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE _git_rc)
  if(NOT _git_rc EQUAL 0)
    set(ORVATH_GIT_ANSWER "")
  endif()
endif()
