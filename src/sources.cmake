# The host library's sources, one list for the main build (CMakeLists.txt) and the libFuzzer
# build (fuzz/CMakeLists.txt). Globs relative to the repository root; the executable's main()
# stays outside, in src/main.cpp.
set(TROB_CORE_SOURCE_GLOBS
    src/platform/*.cpp src/platform/*.S src/state/*.cpp src/loader/*.cpp src/packed/*.cpp
    src/api/*.cpp src/options/*.cpp src/host/*.cpp)

# Sets `out` to the host library's source files under `root`.
function(trob_core_sources out root)
  set(globs ${TROB_CORE_SOURCE_GLOBS})
  list(TRANSFORM globs PREPEND ${root}/)
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# The system-call names of the platform layer, generated from the kernel headers.
include(${CMAKE_CURRENT_LIST_DIR}/platform/syscall_names.cmake)
