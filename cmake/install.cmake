# Where the platform keeps things. Off Windows: the tools in bin, the manual pages (compressed)
# in share/man/man1, README, LICENSE, the copyright file and the changelog in
# share/doc/ktsr-crypt. On Windows: the .exe files with README and LICENSE beside them.
if(WIN32)
  install(FILES README.md LICENSE DESTINATION .)
  return()
endif()

set(man_pages)
foreach(tool encrypt decrypt)
  set(TOOL ktsr-${tool})
  string(TOUPPER ${TOOL} TOOL_UPPER)
  if(tool STREQUAL "encrypt")
    set(VERB encrypt)
    set(VERB_S encrypts)
    set(PAST encrypted)
    set(TWIN ktsr-decrypt)
  else()
    set(VERB decrypt)
    set(VERB_S decrypts)
    set(PAST decrypted)
    set(TWIN ktsr-encrypt)
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${TOOL}.1)
  configure_file(man/tool.1.in ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nkf ${page} DEPENDS ${page}
    COMMENT "Compressing ${TOOL}.1")
  list(APPEND man_pages ${page}.gz)
endforeach()
add_custom_target(man_pages ALL DEPENDS ${man_pages})
install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS packaging/changelog)
add_custom_target(changelog ALL DEPENDS ${changelog})
install(FILES README.md LICENSE packaging/copyright ${changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
