# What `cmake --install` puts where (GNUInstallDirs: CMAKE_INSTALL_PREFIX and
# DESTDIR are honoured): the two programs, their man pages, shell completion,
# and the README, the format description, the example project and the
# copyright file (machine-readable, as Debian packages have it) as
# documentation, with the user guide and the report's JSON Schema.

include(GNUInstallDirs)

install(TARGETS korvath-packer korvath-inspect RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The man pages name the installed documentation folder; roff wants its
# hyphens escaped.
string(REPLACE "-" "\\-" KORVATH_MAN_DOCDIR "${CMAKE_INSTALL_FULL_DOCDIR}")
foreach(page korvath-packer korvath-inspect)
  configure_file(${PROJECT_SOURCE_DIR}/man/${page}.1.in ${PROJECT_BINARY_DIR}/man/${page}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${page}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a completion by the name of the command.
  install(FILES ${PROJECT_SOURCE_DIR}/completion/korvath.bash
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${page})
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/completion/_korvath
        DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/guide.md
              ${PROJECT_SOURCE_DIR}/docs/formats.md
              ${PROJECT_SOURCE_DIR}/docs/report.schema.json ${PROJECT_SOURCE_DIR}/cmake/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
