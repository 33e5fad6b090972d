if(KIVO_SANITIZE)
  set(KIVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
  add_compile_options(${KIVO_SANITIZER_FLAGS})
  add_link_options(${KIVO_SANITIZER_FLAGS})
endif()

# The fuzz build (fuzz/): every library carries libFuzzer's coverage
# instrumentation and the address and undefined-behaviour checks; only the
# fuzz targets link libFuzzer's driver (-fsanitize=fuzzer, kivo_fuzz_target).
# Programs of the build that are not fuzz targets (the build-time tools) link
# the sanitizer runtimes alone, which answer the coverage hooks themselves.
if(KIVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIVO_FUZZ needs clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++-14")
  endif()
  if(KIVO_SANITIZE)
    message(FATAL_ERROR "KIVO_FUZZ already builds with the sanitizers: leave KIVO_SANITIZE off")
  endif()
  set(KIVO_FUZZ_CHECKS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fsanitize=fuzzer-no-link;${KIVO_FUZZ_CHECKS};-fno-omit-frame-pointer>")
  add_link_options(${KIVO_FUZZ_CHECKS})
endif()
