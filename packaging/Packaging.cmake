# The Debian package (scripts/package.sh): the server, the launcher and the tools below
# /usr/lib/quillon, the server's configuration as a conffile in /etc/quillon (linked beside the
# executable, where the server reads it), the documentation, and the service registered by the
# server's own INSTALL switch when the package is configured.
set(QUILLON_LIBEXEC lib/quillon)
install(TARGETS QuillonAppserver quillon-scramble RUNTIME DESTINATION ${QUILLON_LIBEXEC})
if(TARGET QuillonStarter)
  install(TARGETS QuillonStarter RUNTIME DESTINATION ${QUILLON_LIBEXEC})
endif()
# Its passwords are only scrambled: readable by root and, once the service's account exists, by
# its group (postinst), nobody else.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/connect.ini DESTINATION /etc/quillon
        PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
# Relative, so that the link also holds in an unpacked copy of the package.
file(CREATE_LINK ../../../etc/quillon/connect.ini ${CMAKE_BINARY_DIR}/packaging/connect.ini SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/packaging/connect.ini DESTINATION ${QUILLON_LIBEXEC})
foreach(program QuillonAppserver quillon-scramble)
  file(CREATE_LINK ../lib/quillon/${program} ${CMAKE_BINARY_DIR}/packaging/${program} SYMBOLIC)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${program} DESTINATION bin)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/PROTOCOL.md
              ${PROJECT_SOURCE_DIR}/docs/scale-out.md
        DESTINATION share/doc/quillon)
install(DIRECTORY DESTINATION /var/lib/quillon)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillon application server: one Firebird database over HTTP")
set(CPACK_PACKAGE_DESCRIPTION "QuillonAppserver maps one Firebird database to HTTP for the Quillon desktop clients: server-side remote databases with their own attachment and transaction, SQL with typed parameters, binary result sets, streamed and deflated on request, and a small JSON administration API.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Quillon developers <quillon@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION database)
# The libraries the programs link (Firebird client, OpenSSL, zlib, systemd, Qt) come from their
# packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The embedded engine is a plugin of the client library, which no linker reports; isql-fb creates
# databases.
set(CPACK_DEBIAN_PACKAGE_DEPENDS firebird3.0-server-core)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS firebird3.0-utils)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
