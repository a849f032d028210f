# Names of the system calls of the i386 and x86-64 ABIs, for the line that reports a direct
# system call, generated from the kernel headers the host is built against.
function(trob_syscall_table header var out)
  file(STRINGS ${header} lines REGEX "^#define __NR_[a-z0-9_]+ [0-9]+$")
  set(text "")
  foreach(line ${lines})
    string(REGEX REPLACE "^#define __NR_([a-z0-9_]+) ([0-9]+)$" "    {\\2, \"\\1\"},\n" entry "${line}")
    string(APPEND text "${entry}")
  endforeach()
  set(${out} "${${out}}constexpr syscall_name ${var}[] = {\n${text}};\n" PARENT_SCOPE)
endfunction()

find_file(TROB_UNISTD_32 asm/unistd_32.h PATHS /usr/include/x86_64-linux-gnu /usr/include)
find_file(TROB_UNISTD_64 asm/unistd_64.h PATHS /usr/include/x86_64-linux-gnu /usr/include)
set(TROB_SYSCALL_NAMES "// Generated from ${TROB_UNISTD_32} and ${TROB_UNISTD_64}.\n")
trob_syscall_table(${TROB_UNISTD_32} i386_syscall_names TROB_SYSCALL_NAMES)
trob_syscall_table(${TROB_UNISTD_64} x86_64_syscall_names TROB_SYSCALL_NAMES)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/platform/syscall_names.inc
     CONTENT "${TROB_SYSCALL_NAMES}")
include_directories(${CMAKE_BINARY_DIR}/generated)
