# Writes the revision tool's answer for the checkout into a header. The answer has
# the form the program's parser expects: the revision number, followed by "M" when
# tracked files are modified. No answer (no git, no checkout) is an empty text, for
# which the program reports build -1 and how to fix it.
set(answer "")
if(FIXED_BUILD)
  set(answer "${FIXED_BUILD}")
elseif(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-list --count HEAD
    OUTPUT_VARIABLE count OUTPUT_STRIP_TRAILING_WHITESPACE
    ERROR_QUIET RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    set(answer "${count}")
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
      OUTPUT_VARIABLE changes OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_QUIET RESULT_VARIABLE rc2)
    if(rc2 EQUAL 0 AND NOT changes STREQUAL "")
      set(answer "${answer}M")
    endif()
  endif()
endif()
string(REPLACE "\\" "" answer "${answer}")
string(REPLACE "\"" "" answer "${answer}")
set(text "// Generated at build time: the revision tool's answer for this build.\n#pragma once\n#define ORVATH_BUILD_ANSWER \"${answer}\"\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL text)
  file(WRITE ${OUT} "${text}")
endif()
