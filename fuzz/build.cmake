# Configures (once) and builds the fuzz targets with clang:
#   cmake -DSOURCE=<repo> -DBINARY=<build/fuzz> -P fuzz/build.cmake
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  find_program(FUZZ_CC NAMES clang-14 clang REQUIRED)
  find_program(FUZZ_CXX NAMES clang++-14 clang++ REQUIRED)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DTREMORA_FUZZ=ON
            -DCMAKE_C_COMPILER=${FUZZ_CC} -DCMAKE_CXX_COMPILER=${FUZZ_CXX}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configuring the fuzz targets failed")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel 8 RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
