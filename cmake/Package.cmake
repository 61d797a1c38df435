# The Debian package, built by `cpack -G DEB` (scripts/package.sh). It holds
# what cmake/Install.cmake installs; its dependencies are computed from the
# libraries the programs link (dpkg-shlibdeps, from dpkg-dev). Its copyright
# file is cmake/copyright, which names the licences of those libraries too:
# a library linked anew is added there (scripts/test-package.sh checks it).

set(CPACK_PACKAGE_NAME korvath-packer)
set(CPACK_PACKAGE_VENDOR "Korvath contributors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "game packer for Metin2 and Digimon Masters clients")
set(CPACK_PACKAGE_DESCRIPTION "korvath-packer turns a tree of game-client files into the \
pack archives the game client loads: EterPack archives and the Index pack list for \
Metin2, pack and hash files for Digimon Masters. korvath-inspect lists, verifies and \
extracts them.")
set(KORVATH_PACKAGE_MAINTAINER "Korvath contributors" CACHE STRING
    "Maintainer field of the Debian package (\"Name <address>\")")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${KORVATH_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
# Debian packages install under /usr; configure with -DCMAKE_INSTALL_PREFIX=/usr
# as scripts/package.sh does, so that the man pages name the right folders.
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

include(CPack)
