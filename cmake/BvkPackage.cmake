# The Debian packages by CPack, one per install component (cpack -G DEB in the build directory;
# scripts/package does it all):
# - brantovik: the service, the rebuild utility and the setup library with the unit, the PAM
#   service and the first configuration; no Qt. Its maintainer scripts create the user and the
#   directories, register the service and leave the unit stopped and disabled; /etc files are
#   conffiles.
# - brantovik-tools: the graphical programs. They administer a service on another host as well,
#   so the server package is only recommended; local work needs its files.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brantovik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brantovik maintainers <maintainers@brantovik.example>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL server tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brantovik.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})

# The first line of a description is its summary; CPack indents every further line and turns
# the empty line into the paragraph mark.
set(CPACK_DEBIAN_SERVER_PACKAGE_NAME brantovik)
set(CPACK_DEBIAN_SERVER_DESCRIPTION "Usenet news server
bvknntp speaks NNTP to newsreaders and to other news servers, keeps a
file-based article database, checks readers against its own user list or
Unix accounts through PAM, writes an event log and mails the administrator.

The package also holds the rebuild utility brebuild and the setup library.
The graphical administration tools are in brantovik-tools.")
# passwd: the account tools of postinst; libpam-runtime: the common-auth and common-account
# files the PAM service includes; libpam-modules: pam_unix behind them.
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS "passwd, libpam-runtime, libpam-modules")
# The virtual package of a news server on the machine, as the other news servers declare it.
set(CPACK_DEBIAN_SERVER_PACKAGE_PROVIDES "news-transport-system")
set(CPACK_DEBIAN_SERVER_PACKAGE_RECOMMENDS "libodbc2")
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "ppp, brantovik-tools")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME brantovik-tools)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "graphical administration tools of the brantovik news server
The control-panel program bvkctl edits the settings, feeds and users of the
news service on this machine or on a remote one, the newsgroup manager
bvkgroup creates and edits its newsgroups, and the notifier bvktide
announces new articles of a newsgroup of any news server.

The package also holds bvnntp95, the single-threaded host of the service
with a tray icon.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS "brantovik (= ${PROJECT_VERSION})")
# Its own (empty) postinst and postrm keep CPack from adding ldconfig calls for the private
# libraries in /usr/lib/brantovik.
set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/tools/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/tools/postrm)
include(CPack)

# The package test: builds the two .debs from this build, checks them, installs the server
# package alone into a scratch root (no Qt among its dependencies) and runs the installed
# service there, then the tools beside it; lintian must find no error.
add_test(NAME package.deb
         COMMAND ${BVK_PYTHON} -m unittest -v test_package
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/tests)
set_tests_properties(package.deb PROPERTIES
  LABELS "package"
  TIMEOUT 600
  ENVIRONMENT "BVK_BIN=${CMAKE_BINARY_DIR}/bin;BVK_BUILD=${CMAKE_BINARY_DIR};BVK_SANITIZE=$<BOOL:${BVK_SANITIZE}>;BVK_SOURCE=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/python;PYTHONDONTWRITEBYTECODE=1")
