# Warning set applied to every target of ours (kivo_target_defaults).
set(KIVO_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wformat=2 -Wimplicit-fallthrough -Wcast-qual -Wmissing-declarations
  -Wundef -Wnull-dereference)
# GCC's own checks; clang (the fuzz build) does not know them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND KIVO_WARNINGS -Wduplicated-cond -Wlogical-op)
endif()
if(KIVO_WERROR)
  list(APPEND KIVO_WARNINGS -Werror)
endif()

function(kivo_target_defaults target)
  target_compile_options(${target} PRIVATE ${KIVO_WARNINGS})
  target_include_directories(${target} PUBLIC ${KIVO_SOURCE_ROOT})
endfunction()

# A subsystem folder that has no code yet still has its target, so that the
# dependency graph between subsystems is fixed from the start.
function(kivo_placeholder_library target)
  add_library(${target} INTERFACE)
  target_include_directories(${target} INTERFACE ${KIVO_SOURCE_ROOT})
  foreach(dep IN LISTS ARGN)
    target_link_libraries(${target} INTERFACE ${dep})
  endforeach()
endfunction()
