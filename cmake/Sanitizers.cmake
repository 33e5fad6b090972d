if(KIVO_SANITIZE)
  set(KIVO_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=all)
  add_compile_options(${KIVO_SANITIZER_FLAGS})
  add_link_options(${KIVO_SANITIZER_FLAGS})
endif()
