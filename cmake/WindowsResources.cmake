# The Windows programs' own resources (resources/windows/program.rc): the
# manifest, the icons, the executable's string tables and the version,
# compiled by the resource compiler into an object that the program links.
# The resource compiler runs on its own, not as a language of the targets,
# so that none of the compiler's options reach it.
configure_file(${KIVO_SOURCE_ROOT}/resources/windows/program_version.h.in
  ${CMAKE_BINARY_DIR}/program-rc/program_version.h @ONLY)

# kivo_windows_program_resources(TARGET DESCRIPTION [INCLUDE_DIR...]):
# the extra include folders are searched by the script's own #includes.
function(kivo_windows_program_resources target description)
  set(dir ${CMAKE_BINARY_DIR}/program-rc/${target})
  file(WRITE ${dir}/program_names.h.new
    "// The names of ${target} in its resources, written by CMake.\n"
    "#define KIVO_PROGRAM \"${target}\"\n"
    "#define KIVO_FILE_NAME \"${target}.exe\"\n"
    "#define KIVO_DESCRIPTION \"${description}\"\n"
    "#define KIVO_MANIFEST \"${target}.exe.manifest\"\n")
  file(COPY_FILE ${dir}/program_names.h.new ${dir}/program_names.h ONLY_IF_DIFFERENT)
  set(object ${dir}/program.res.obj)
  set(includes "")
  foreach(include ${dir} ${CMAKE_BINARY_DIR}/program-rc ${KIVO_SOURCE_ROOT}/resources/windows
                  ${CMAKE_BINARY_DIR}/resources/pictures ${CMAKE_BINARY_DIR}/strings-rc ${ARGN})
    list(APPEND includes --include-dir=${include})
  endforeach()
  set(pictures ${CMAKE_BINARY_DIR}/resources/pictures)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_RC_COMPILER} -O coff ${includes} -i ${KIVO_SOURCE_ROOT}/resources/windows/program.rc -o ${object}
    DEPENDS ${KIVO_SOURCE_ROOT}/resources/windows/program.rc ${KIVO_SOURCE_ROOT}/resources/windows/${target}.exe.manifest
            ${dir}/program_names.h ${CMAKE_BINARY_DIR}/program-rc/program_version.h
            ${pictures}/icon-128.ico ${pictures}/icon-135.ico ${KIVO_EXE_STRINGS_RC}
    COMMENT "Compiling the resources of ${target}.exe"
    VERBATIM)
  # The command belongs to this folder's target; the program, made in a
  # folder of its own, links the object it leaves.
  add_custom_target(${target}_resources DEPENDS ${object})
  add_dependencies(${target}_resources program_pictures exe_strings_script)
  set_source_files_properties(${object} TARGET_DIRECTORY ${target} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
  target_sources(${target} PRIVATE ${object})
  add_dependencies(${target} ${target}_resources)
endfunction()

kivo_windows_program_resources(kivo-restore "Kivo tumbra Reset Utility (console)")
if(TARGET StUpdaterApp)
  # The window runs in the Windows subsystem: no console opens beside it.
  set_target_properties(StUpdaterApp PROPERTIES WIN32_EXECUTABLE ON)
  kivo_windows_program_resources(StUpdaterApp "Kivo tumbra Reset Utility")
endif()
