# Checks that the objects of the blit rows' SIMD level files (graphics/blit/rows/<level>_rows.cpp,
# each compiled for its level) share no code with the rest of the program: no weak or unique
# function, since the linker keeps one copy of such a function for every caller and the copy it
# kept could be one built for a level the processor lacks; and, where STARTUP is set, nothing that
# runs at start-up, before any level is chosen (the sanitizers add their own start-up code).
#   cmake -DOBJECTS="a.o|b.o" -DNM=nm -DOBJDUMP=objdump -DSTARTUP=1 -P check_level_objects.cmake
string(REPLACE "|" ";" objects "${OBJECTS}")
set(checked 0)
foreach(obj ${objects})
  if(NOT obj MATCHES "/graphics/blit/rows/(sse2|ssse3|avx2|avx512)_rows\\.cpp\\.o$")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  execute_process(COMMAND ${NM} -C --defined-only ${obj} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${obj}")
  endif()
  string(REGEX MATCHALL "[^\n]* [Wiu] [^\n]*" shared "${symbols}")
  if(shared)
    message(SEND_ERROR "${obj} defines functions other objects may share:\n${shared}")
  endif()
  if(STARTUP)
    execute_process(COMMAND ${OBJDUMP} -h ${obj} OUTPUT_VARIABLE sections RESULT_VARIABLE rc)
    if(sections MATCHES "\\.init_array|\\.ctors")
      message(SEND_ERROR "${obj} runs code at start-up")
    endif()
  endif()
endforeach()
if(NOT checked EQUAL 4)
  message(FATAL_ERROR "expected the objects of the four SIMD level files, found ${checked}")
endif()
