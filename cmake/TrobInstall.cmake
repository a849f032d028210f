# Install rules: the host and its tools into bin/, man pages, shell completion, the binfmt_misc
# handler file, the SDK with its CMake package (find_package(trob) provides trob_add_app), and
# the examples and docs. The installed tree is relocatable: the package config finds the SDK
# relative to itself.
include(GNUInstallDirs)

set(TROB_TOOL_TARGETS trob trob-pack trob-link)
if(TARGET trob-inspect)
  list(APPEND TROB_TOOL_TARGETS trob-inspect)
endif()
install(TARGETS ${TROB_TOOL_TARGETS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES ${TROB_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# One bash script completes every tool; bash-completion loads it by the command's name.
foreach(tool ${TROB_TOOL_TARGETS} trob-gdb)
  install(FILES completion/trob.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME ${tool})
endforeach()

# The binfmt_misc handlers for systemd-binfmt, naming the installed trob. Written at install time
# so that the path is that of the prefix actually installed into (cpack installs into /usr).
install(CODE "
  set(trob \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/trob\")
  configure_file(\"${CMAKE_SOURCE_DIR}/cmake/trob-binfmt.conf.in\"
                 \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/binfmt.d/trob.conf\" @ONLY)
  message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/binfmt.d/trob.conf\")")

# Examples: sources and the built applications, ready to run.
file(GLOB TROB_EXAMPLE_SOURCES CONFIGURE_DEPENDS examples/*.S examples/*.c examples/*.inc)
install(FILES ${TROB_EXAMPLE_SOURCES} DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(DIRECTORY ${CMAKE_BINARY_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
        FILES_MATCHING PATTERN "*.v01" PATTERN "*.map" PATTERN "CMakeFiles" EXCLUDE)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
file(GLOB TROB_DOCS CONFIGURE_DEPENDS docs/*.md)
install(FILES ${TROB_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The SDK: headers and assembler macros, start-up and linker script, and the package config.
if(TARGET trob_sdk)
  install(FILES sdk/trob.h sdk/trob.inc ${CMAKE_BINARY_DIR}/sdk/include/trob_streams.h
          DESTINATION include/trob)
  install(FILES sdk/start.S sdk/trob.ld DESTINATION lib/trob)
  include(CMakePackageConfigHelpers)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/trobConfigVersion.cmake
                                   COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
  install(FILES cmake/trobConfig.cmake cmake/TrobApp.cmake
          ${CMAKE_BINARY_DIR}/trobConfigVersion.cmake DESTINATION lib/cmake/trob)
endif()
