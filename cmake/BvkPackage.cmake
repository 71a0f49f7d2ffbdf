# The Debian package "brantovik" by CPack (cpack -G DEB in the build directory; scripts/package
# does it all). The maintainer scripts create the user and the directories, register the
# service and leave the unit stopped and disabled; /etc files are conffiles.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brantovik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Brantovik maintainers <maintainers@brantovik.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Usenet news server with its administration tools")
# CPack indents every line and turns the empty line into the paragraph mark.
set(CPACK_PACKAGE_DESCRIPTION "bvknntp speaks NNTP to newsreaders and to other news servers, keeps a
file-based article database, checks readers against its own user list or
Unix accounts through PAM, writes an event log and mails the administrator.

The package also holds the rebuild utility brebuild, the single-threaded
host bvnntp95, the setup library and the graphical tools (the control-panel
program bvkctl, the newsgroup manager bvkgroup and the notifier bvktide).")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION news)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://brantovik.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# passwd: the account tools of postinst; libpam-modules: pam_unix of the PAM service.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "passwd, libpam-modules")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libodbc2")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ppp")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
    ${CMAKE_SOURCE_DIR}/packaging/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
include(CPack)

# The package test: builds the .deb from this build, checks it, installs it into a scratch
# root and runs the installed service there; lintian must find no error.
add_test(NAME package.deb
         COMMAND ${BVK_PYTHON} -m unittest -v test_package
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/packaging/tests)
set_tests_properties(package.deb PROPERTIES
  LABELS "package"
  TIMEOUT 600
  ENVIRONMENT "BVK_BIN=${CMAKE_BINARY_DIR}/bin;BVK_BUILD=${CMAKE_BINARY_DIR};BVK_SOURCE=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/python;PYTHONDONTWRITEBYTECODE=1")
