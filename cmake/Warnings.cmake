# Warnings for our own targets only; third-party headers come in as system headers.
# Beyond -Wall -Wextra -Wpedantic, the warnings that point at real faults rather
# than at style: a name hiding another (-Wshadow), a base class deleted through a
# pointer without a virtual destructor (-Wnon-virtual-dtor), a function hiding a
# base's virtual of another signature (-Woverloaded-virtual), a virtual missing
# its `override` (-Wsuggest-override), a cast dropping const (-Wcast-qual), the
# same condition or branch twice (-Wduplicated-cond, -Wduplicated-branches), a
# suspicious logical operation (-Wlogical-op), a format without literal given no
# arguments (-Wformat-security), a fall-through without [[fallthrough]]
# (-Wimplicit-fallthrough=5) and an implicit conversion that may change a value
# (-Wconversion; its sign part, -Wsign-conversion, stays off: it is mostly sizes
# against indexes).
#
# CI turns the warnings into errors (ORVATH_WARNINGS_AS_ERRORS); a developer's
# build leaves them warnings, so that a newer compiler's new warnings do not stop it.
option(ORVATH_WARNINGS_AS_ERRORS "Treat the warnings of our own code as errors" OFF)
set(ORVATH_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
  -Woverloaded-virtual -Wsuggest-override -Wcast-qual -Wformat-security -Wconversion)
# GCC's own (clang, for the fuzz harnesses, knows them not or by other rules).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND ORVATH_WARNING_FLAGS -Wduplicated-cond -Wduplicated-branches -Wlogical-op
    -Wimplicit-fallthrough=5)
endif()
if(ORVATH_WARNINGS_AS_ERRORS)
  list(APPEND ORVATH_WARNING_FLAGS -Werror)
endif()
function(orvath_warnings target)
  target_compile_options(${target} PRIVATE ${ORVATH_WARNING_FLAGS})
endfunction()
