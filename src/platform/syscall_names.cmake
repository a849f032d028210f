# Names of the system calls of the i386 and x86-64 ABIs, for the line that reports a direct
# system call, generated from the kernel headers the host is built against. Each ABI gets one
# text of NUL-terminated names and a table of {number, offset in the text}: no pointers, so the
# tables need no relocation when the position-independent host starts.
function(trob_syscall_table header var out)
  file(STRINGS ${header} lines REGEX "^#define __NR_[a-z0-9_]+ [0-9]+$")
  set(text "")
  set(entries "")
  set(at 0)
  foreach(line ${lines})
    string(REGEX REPLACE "^#define __NR_([a-z0-9_]+) ([0-9]+)$" "\\1" name "${line}")
    string(REGEX REPLACE "^#define __NR_([a-z0-9_]+) ([0-9]+)$" "\\2" number "${line}")
    string(APPEND text "    \"${name}\\0\"\n")
    string(APPEND entries "    {${number}, ${at}},\n")
    string(LENGTH "${name}" length)
    math(EXPR at "${at} + ${length} + 1")
  endforeach()
  string(APPEND ${out} "constexpr char ${var}_text[] =\n${text};\n"
         "constexpr syscall_name ${var}[] = {\n${entries}};\n")
  set(${out} "${${out}}" PARENT_SCOPE)
endfunction()

find_file(TROB_UNISTD_32 asm/unistd_32.h PATHS /usr/include/x86_64-linux-gnu /usr/include)
find_file(TROB_UNISTD_64 asm/unistd_64.h PATHS /usr/include/x86_64-linux-gnu /usr/include)
set(TROB_SYSCALL_NAMES "// Generated from ${TROB_UNISTD_32} and ${TROB_UNISTD_64}.\n")
trob_syscall_table(${TROB_UNISTD_32} i386_syscall_names TROB_SYSCALL_NAMES)
trob_syscall_table(${TROB_UNISTD_64} x86_64_syscall_names TROB_SYSCALL_NAMES)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/platform/syscall_names.inc
     CONTENT "${TROB_SYSCALL_NAMES}")
include_directories(${CMAKE_BINARY_DIR}/generated)
