# The Debian Built-Using field of a program linked statically: the source packages of the
# libraries it holds (the C library, the C++ library and the compiler's runtime), each at the
# version installed now, found through the compiler and dpkg-query. Empty where dpkg-query
# does not know them (not a Debian system).
function(static_built_using result)
  set(${result} "" PARENT_SCOPE)
  find_program(DPKG_QUERY dpkg-query)
  if(NOT DPKG_QUERY)
    return()
  endif()
  set(sources)
  foreach(library libc.a libstdc++.a libgcc.a libgcc_eh.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${library}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}")
      continue()  # the compiler has no such library
    endif()
    file(REAL_PATH "${path}" path)
    # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
    execute_process(COMMAND ${DPKG_QUERY} -S "${path}" RESULT_VARIABLE failed
                    OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(failed)
      return()
    endif()
    string(REGEX REPLACE ": .*" "" package "${owner}")
    execute_process(COMMAND ${DPKG_QUERY} -W [=[-f=${source:Package} (= ${source:Version})]=]
                            "${package}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE source ERROR_QUIET)
    if(failed OR NOT source MATCHES "^[a-z0-9][a-z0-9.+-]* \\(= [^)]+\\)$")
      return()
    endif()
    list(APPEND sources "${source}")
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " field)
  set(${result} "${field}" PARENT_SCOPE)
endfunction()
