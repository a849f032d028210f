# Package configuration of an installed trob SDK, for find_package(trob): it sets where the SDK
# lies, relative to this file, and provides trob_add_app (see TrobApp.cmake).
get_filename_component(_trob_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(TROB_INCLUDE_DIR "${_trob_prefix}/include/trob")
set(TROB_LIB_DIR "${_trob_prefix}/lib/trob")
set(TROB_LINK_EXECUTABLE "${_trob_prefix}/bin/trob-link")
set(TROB_EXECUTABLE "${_trob_prefix}/bin/trob")
set(TROB_SDK_DEPENDS)
unset(_trob_prefix)
include("${CMAKE_CURRENT_LIST_DIR}/TrobApp.cmake")
