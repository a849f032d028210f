# trob_app(TARGET_GROUP NAME SOURCE_DIR [trob-link options...]) assembles SOURCE_DIR/NAME.S with
# `as --32`, makes it flat with ld (the code image starts at offset 0) and wraps it into
# ${CMAKE_CURRENT_BINARY_DIR}/NAME.v01 with trob-link; the file becomes part of TARGET_GROUP.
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
    COMMAND ${GNU_AS} --32 -I ${CMAKE_SOURCE_DIR}/examples -I ${CMAKE_CURRENT_SOURCE_DIR} -o ${obj} ${src}
    COMMAND ${GNU_LD} -m elf_i386 --oformat binary -Ttext 0 -e 0 -o ${bin} ${obj}
    COMMAND $<TARGET_FILE:trob-link> ${ARGN} -o ${app} ${bin}
    DEPENDS ${src} ${includes} ${CMAKE_SOURCE_DIR}/examples/trob.inc trob-link
    COMMENT "Building ${name}.v01")
  add_custom_target(${group}_${name} DEPENDS ${app})
  add_dependencies(${group} ${group}_${name})
endfunction()
