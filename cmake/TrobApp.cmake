# Building trob applications with CMake, from this repository's build tree or from an installed
# SDK (find_package(trob)). Both set the variables read here:
#   TROB_INCLUDE_DIR      trob.h, trob.inc and trob_streams.h
#   TROB_LIB_DIR          start.S and trob.ld
#   TROB_LINK_EXECUTABLE  trob-link
#   TROB_SDK_DEPENDS      (optional) targets an application waits for
#
# trob_add_app(NAME [SOURCES] FILE... [NO_STARTUP] [NO_EXIT_NEWLINE] [NO_FILTER])
#   compiles the C and assembler (.S) sources for 32-bit x86, freestanding, links them with the
#   start-up file (which calls main) and the linker script, and writes NAME.v01 and its symbol
#   map NAME.v01.map into the current binary directory; the target NAME builds both.
#   NO_STARTUP leaves the start-up out: the sources then define _start themselves.
#   NO_EXIT_NEWLINE and NO_FILTER are passed to trob-link as --no-exit-newline and --no-filter.
#
# trob_app(TARGET_GROUP NAME [trob-link options...]) assembles NAME.S of the current source
#   directory as flat code (label offsets are offsets in the code image, as `label(%ebx)`
#   addressing needs) and wraps it with trob-link into NAME.v01, part of TARGET_GROUP.

# Applications are C and assembler, whatever languages the including project enabled.
get_property(trob_languages GLOBAL PROPERTY ENABLED_LANGUAGES)
foreach(language C ASM)
  if(NOT language IN_LIST trob_languages)
    enable_language(${language})
  endif()
endforeach()

set(TROB_APP_COMPILE_OPTIONS
    -m32 -ffreestanding -fno-pic -fno-pie -fno-stack-protector -fno-asynchronous-unwind-tables
    -fno-unwind-tables -fcf-protection=none)
set(TROB_APP_LINK_OPTIONS
    -m32 -nostdlib -static -no-pie -Wl,-q -Wl,--build-id=none -Wl,-z,noexecstack)

function(trob_add_app name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_STARTUP;NO_EXIT_NEWLINE;NO_FILTER" "" "SOURCES")
  set(sources ${arg_SOURCES} ${arg_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "trob_add_app(${name}): no sources")
  endif()
  if(NOT arg_NO_STARTUP)
    list(APPEND sources ${TROB_LIB_DIR}/start.S)
  endif()
  set(elf_target ${name}_elf)
  add_executable(${elf_target} ${sources})
  # Only the SDK's flags: options of the surrounding project (sanitizers, PIE) do not apply.
  set_target_properties(${elf_target} PROPERTIES
    OUTPUT_NAME ${name}.elf
    COMPILE_OPTIONS "${TROB_APP_COMPILE_OPTIONS}"
    LINK_OPTIONS "${TROB_APP_LINK_OPTIONS};-Wl,-T,${TROB_LIB_DIR}/trob.ld"
    LINK_DEPENDS ${TROB_LIB_DIR}/trob.ld
    LINKER_LANGUAGE C
    POSITION_INDEPENDENT_CODE OFF)
  target_include_directories(${elf_target} PRIVATE ${TROB_INCLUDE_DIR})
  target_link_libraries(${elf_target} PRIVATE gcc)
  if(TROB_SDK_DEPENDS)
    add_dependencies(${elf_target} ${TROB_SDK_DEPENDS})
  endif()

  set(flags)
  if(arg_NO_EXIT_NEWLINE)
    list(APPEND flags --no-exit-newline)
  endif()
  if(arg_NO_FILTER)
    list(APPEND flags --no-filter)
  endif()
  set(app ${CMAKE_CURRENT_BINARY_DIR}/${name}.v01)
  add_custom_command(
    OUTPUT ${app} ${app}.map
    COMMAND ${TROB_LINK_EXECUTABLE} ${flags} -o ${app} $<TARGET_FILE:${elf_target}>
    DEPENDS ${elf_target} ${TROB_SDK_DEPENDS}
    COMMENT "Linking ${name}.v01"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${app})
endfunction()

find_program(GNU_AS as REQUIRED)
find_program(GNU_LD ld REQUIRED)

function(trob_app group name)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/${name}.S)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${name}.o)
  set(bin ${CMAKE_CURRENT_BINARY_DIR}/${name}.bin)
  set(app ${CMAKE_CURRENT_BINARY_DIR}/${name}.v01)
  file(GLOB includes ${CMAKE_CURRENT_SOURCE_DIR}/*.inc)
  add_custom_command(
    OUTPUT ${app}
    COMMAND ${GNU_AS} --32 -I ${TROB_INCLUDE_DIR} -I ${CMAKE_CURRENT_SOURCE_DIR} -o ${obj} ${src}
    COMMAND ${GNU_LD} -m elf_i386 --oformat binary -Ttext 0 -e 0 -o ${bin} ${obj}
    COMMAND ${TROB_LINK_EXECUTABLE} ${ARGN} -o ${app} ${bin}
    DEPENDS ${src} ${includes} ${TROB_INCLUDE_DIR}/trob.inc ${TROB_SDK_DEPENDS}
    COMMENT "Building ${name}.v01")
  add_custom_target(${group}_${name} DEPENDS ${app})
  add_dependencies(${group} ${group}_${name})
endfunction()
