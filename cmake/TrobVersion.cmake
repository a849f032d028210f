# The version and the features of this build, as `trob --version` prints them.
set(TROB_BUILD_FEATURES "${CMAKE_BUILD_TYPE}")
if(TROB_SANITIZE)
  string(APPEND TROB_BUILD_FEATURES ", AddressSanitizer and UBSan")
else()
  string(APPEND TROB_BUILD_FEATURES ", statically linked")
endif()
string(APPEND TROB_BUILD_FEATURES ", ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION}")
set_property(SOURCE src/host/host_info.cpp APPEND PROPERTY COMPILE_DEFINITIONS
             TROB_VERSION="${PROJECT_VERSION}" TROB_BUILD_FEATURES="${TROB_BUILD_FEATURES}")
# The tools say the same version.
target_compile_definitions(trob_pack_tool PRIVATE TROB_VERSION="${PROJECT_VERSION}")
