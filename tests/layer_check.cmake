# The layer check: the product code reads from the top down.
#
#   app/ > updater/ > engine/ > transport/ > protocol/ > core/ > platform/
#   package/: above core/, below app/ (beside protocol/ … updater/)
#   emulator/: uses platform/ only; the front-ends of app/ use it for the
#              emulated world of their --emulate option
#   app/ reaches the player only through updater/: it never uses engine/,
#        transport/ or protocol/ itself
#
# Every #include of a source file under these folders (their subfolders
# too), and every library that a CMakeLists.txt anywhere under them links,
# must name its own folder or one below it that it may use. A file that
# includes a folder above or beside its own (or tools/, tests/, bench/,
# fuzz/) fails the check with the file, the line and the include.
# resources/ holds data and is not a layer; other includes (the system's,
# the libraries') are not looked at.
#
# tools/ holds the build's own programs (generators, checkers), never one
# that users run: no CMakeLists.txt under tools/ calls install(), no
# target it defines is one that an install(TARGETS ...) of the project
# (cmake/*.cmake, the top CMakeLists.txt, those of the checked folders)
# installs, and no install() of the project names a file under tools/.
#
#   cmake -DKIVO_LAYER_ROOT=<source root> -P layer_check.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED KIVO_LAYER_ROOT)
  message(FATAL_ERROR "layer check: set KIVO_LAYER_ROOT to the source root")
endif()

# What each checked folder may include or link, itself first.
set(kivo_below_platform platform)
set(kivo_below_core core platform)
set(kivo_below_protocol protocol core platform)
set(kivo_below_transport transport protocol core platform)
set(kivo_below_engine engine transport protocol core platform)
set(kivo_below_updater updater engine transport protocol package core platform)
set(kivo_below_package package core platform)
set(kivo_below_app app updater package emulator core platform)
set(kivo_below_emulator emulator platform)
set(kivo_checked platform core protocol transport engine updater package app emulator)
# The top-down rank of the folders on the main line, for the message.
set(kivo_rank_platform 0)
set(kivo_rank_core 1)
set(kivo_rank_protocol 2)
set(kivo_rank_transport 3)
set(kivo_rank_engine 4)
set(kivo_rank_updater 5)
set(kivo_rank_app 7)
# Folders below a folder that it may reach only through another one.
set(kivo_through_app engine transport protocol)
set(kivo_through_app_by updater)
# Folders of the project that product code never includes.
set(kivo_outside tools tests bench fuzz)

set(kivo_faults 0)

# Why folder `from` may not use folder `to`: above, beside, or outside.
function(kivo_layer_reason from to out)
  if(to IN_LIST kivo_outside)
    set(relation "is not product code")
  elseif(DEFINED kivo_through_${from} AND to IN_LIST kivo_through_${from})
    set(relation "is reached from ${from}/ only through ${kivo_through_${from}_by}/")
  elseif(DEFINED kivo_rank_${from} AND DEFINED kivo_rank_${to})
    set(relation "is above ${from}/")
  else()
    set(relation "is not below ${from}/")
  endif()
  list(JOIN kivo_below_${from} "/ " allowed)
  set(${out} "${to}/ ${relation} (${from}/ may use only ${allowed}/)" PARENT_SCOPE)
endfunction()

# The number of the first line of file that is line (only read for a fault).
function(kivo_line_number file line out)
  file(READ "${file}" text)
  string(FIND "${text}" "${line}" offset)
  string(SUBSTRING "${text}" 0 ${offset} before)
  string(REGEX REPLACE "[^\n]" "" breaks "${before}")
  string(LENGTH "${breaks}" count)
  math(EXPR count "${count} + 1")
  set(${out} ${count} PARENT_SCOPE)
endfunction()

foreach(folder IN LISTS kivo_checked)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false RELATIVE "${KIVO_LAYER_ROOT}"
       "${KIVO_LAYER_ROOT}/${folder}/*.h" "${KIVO_LAYER_ROOT}/${folder}/*.hpp"
       "${KIVO_LAYER_ROOT}/${folder}/*.cpp" "${KIVO_LAYER_ROOT}/${folder}/*.cc"
       "${KIVO_LAYER_ROOT}/${folder}/*.S")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${KIVO_LAYER_ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      # "../engine/x.h" names engine/ as well.
      string(REGEX REPLACE "^(\\.\\./)+" "" named "${included}")
      if(NOT named MATCHES "^([A-Za-z0-9_]+)/")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      if(NOT target IN_LIST kivo_checked AND NOT target IN_LIST kivo_outside)
        continue()
      endif()
      if(target IN_LIST kivo_below_${folder})
        continue()
      endif()
      kivo_layer_reason(${folder} ${target} reason)
      kivo_line_number("${KIVO_LAYER_ROOT}/${source}" "${line}" number)
      message("layer check: ${source}:${number} includes \"${included}\": ${reason}")
      math(EXPR kivo_faults "${kivo_faults} + 1")
    endforeach()
  endforeach()

  # The libraries the targets of every CMakeLists.txt under the folder link,
  # by the folder each comes from.
  file(GLOB_RECURSE lists_files LIST_DIRECTORIES false RELATIVE "${KIVO_LAYER_ROOT}"
       "${KIVO_LAYER_ROOT}/${folder}/CMakeLists.txt")
  list(SORT lists_files)
  foreach(lists IN LISTS lists_files)
    file(READ "${KIVO_LAYER_ROOT}/${lists}" text)
    string(REGEX MATCHALL "target_link_libraries\\([^)]*\\)" calls "${text}")
    foreach(call IN LISTS calls)
      string(REGEX REPLACE "^target_link_libraries\\(|\\)$" "" call "${call}")
      string(REGEX REPLACE "[ \t\r\n]+" ";" words "${call}")
      list(FILTER words EXCLUDE REGEX "^$")
      list(POP_FRONT words linking)
      foreach(word IN LISTS words)
        if(word MATCHES "^(PUBLIC|PRIVATE|INTERFACE)$" OR word MATCHES "::|\\$")
          continue()
        endif()
        if(word STREQUAL "platform_sim")
          set(target platform)
        else()
          set(target "${word}")
        endif()
        if(NOT target IN_LIST kivo_checked OR target IN_LIST kivo_below_${folder})
          continue()
        endif()
        kivo_layer_reason(${folder} ${target} reason)
        message("layer check: ${lists}: ${linking} links ${word}: ${reason}")
        math(EXPR kivo_faults "${kivo_faults} + 1")
      endforeach()
    endforeach()
  endforeach()
endforeach()

# tools/ and the programs users run: the targets the project installs.
set(install_files)
file(GLOB cmake_files LIST_DIRECTORIES false RELATIVE "${KIVO_LAYER_ROOT}" "${KIVO_LAYER_ROOT}/cmake/*.cmake")
list(APPEND install_files ${cmake_files})
if(EXISTS "${KIVO_LAYER_ROOT}/CMakeLists.txt")
  list(APPEND install_files CMakeLists.txt)
endif()
foreach(folder IN LISTS kivo_checked)
  file(GLOB_RECURSE folder_lists LIST_DIRECTORIES false RELATIVE "${KIVO_LAYER_ROOT}"
       "${KIVO_LAYER_ROOT}/${folder}/CMakeLists.txt")
  list(APPEND install_files ${folder_lists})
endforeach()
set(installed)
foreach(lists IN LISTS install_files)
  file(READ "${KIVO_LAYER_ROOT}/${lists}" text)
  # A file of tools/ installed by its path (a script, say).
  string(REGEX MATCHALL "install\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX MATCHALL "(^|[/ \t\r\n}])tools/[^ \t\r\n)]+" paths "${call}")
    foreach(path IN LISTS paths)
      string(REGEX REPLACE "^[/ \t\r\n}]" "" path "${path}")
      message("layer check: ${lists} installs ${path}: tools/ holds only the build's own programs, none that users run")
      math(EXPR kivo_faults "${kivo_faults} + 1")
    endforeach()
  endforeach()
  string(REGEX MATCHALL "install\\([ \t\r\n]*TARGETS[^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    string(REGEX REPLACE "^install\\([ \t\r\n]*TARGETS|\\)$" "" call "${call}")
    string(REGEX REPLACE "[ \t\r\n]+" ";" words "${call}")
    list(FILTER words EXCLUDE REGEX "^$")
    # The targets come first, up to the first keyword (RUNTIME, DESTINATION, ...).
    foreach(word IN LISTS words)
      if(word MATCHES "^[A-Z_]+$")
        break()
      endif()
      list(APPEND installed "${word}")
      set(installed_by_${word} "${lists}")
    endforeach()
  endforeach()
endforeach()
file(GLOB_RECURSE tools_lists LIST_DIRECTORIES false RELATIVE "${KIVO_LAYER_ROOT}"
     "${KIVO_LAYER_ROOT}/tools/CMakeLists.txt")
list(SORT tools_lists)
foreach(lists IN LISTS tools_lists)
  file(READ "${KIVO_LAYER_ROOT}/${lists}" text)
  if(text MATCHES "(^|[\r\n])[ \t]*install[ \t]*\\(")
    message("layer check: ${lists} calls install(): tools/ holds only the build's own programs, none that users run")
    math(EXPR kivo_faults "${kivo_faults} + 1")
  endif()
  string(REGEX MATCHALL "add_(executable|library)\\([ \t\r\n]*[^ \t\r\n)]+" defines "${text}")
  foreach(define IN LISTS defines)
    string(REGEX REPLACE "^add_(executable|library)\\([ \t\r\n]*" "" name "${define}")
    if(name IN_LIST installed)
      message("layer check: ${lists} defines ${name}, which ${installed_by_${name}} installs: "
              "tools/ holds only the build's own programs, none that users run")
      math(EXPR kivo_faults "${kivo_faults} + 1")
    endif()
  endforeach()
endforeach()

if(kivo_faults GREATER 0)
  message(FATAL_ERROR "layer check: ${kivo_faults} fault(s): a use of a folder that is not below the user's own, "
                      "or a program of tools/ that is installed")
endif()
list(JOIN kivo_checked "/ " checked)
message("layer check: every include and link of ${checked}/ names its own folder or one below it, "
        "and tools/ holds no program that is installed")
