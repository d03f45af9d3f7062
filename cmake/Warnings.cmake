# Warnings for our own targets only; third-party headers come in as system headers.
function(orvath_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
endfunction()
