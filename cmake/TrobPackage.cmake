# The Debian package: `cpack -G DEB` in the build directory packs what the install rules
# install, under /usr.
set(CPACK_PACKAGE_NAME trob)
set(CPACK_PACKAGE_VENDOR "trob")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "host that runs 32-bit VELTRA01 applications natively")
set(CPACK_PACKAGE_DESCRIPTION
    "trob runs small 32-bit x86 applications stored in the VELTRA01 format (.v01) in its own
process, in compatibility mode, and serves their calls: console output, options, files, keys,
time, memory and packed data. With trob-pack, trob-link, man pages, an SDK for C and
assembler (find_package(trob) in CMake) and a binfmt_misc handler file.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "trob maintainers <trob@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Building applications with the SDK needs the 32-bit toolchain.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "binutils, gcc-multilib, cmake, libstb-dev")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/cmake/debian/postinst ${CMAKE_SOURCE_DIR}/cmake/debian/prerm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
