# Install rules of every program and library, and the package's other files. The paths are the
# system's own (/etc/brantovik, /var/lib/brantovik ... below BRANTOVIK_ROOT), so the prefix is
# /usr: the programs and the two libraries sit side by side in /usr/lib/brantovik, because each
# finds the others (bvkctl, libbvkctl.so, bvnntp95, help/) in the directory of the running
# program; /usr/bin holds links to the programs. Included last, so that it sees every target.
# Two install components, one Debian package each: "server" (the service, the rebuild utility,
# the setup library and the system files; no Qt) and "tools" (the graphical programs with their
# desktop entries, icons and help).
# A build directory made before these rules got /usr/local; it moves to /usr once.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT OR
   (NOT BVK_PREFIX_CHOSEN AND CMAKE_INSTALL_PREFIX STREQUAL "/usr/local"))
  set(CMAKE_INSTALL_PREFIX /usr CACHE PATH "Install prefix" FORCE)
endif()
set(BVK_PREFIX_CHOSEN ON CACHE INTERNAL "")
set(BVK_PROGRAM_DIR lib/brantovik)
set(BVK_SYSCONF_DIR /etc CACHE PATH "Machine configuration directory (pam.d, brantovik)")
set(BVK_UNIT_DIR /lib/systemd/system CACHE PATH "Directory of the packaged systemd units")
set(BVK_TMPFILES_DIR lib/tmpfiles.d)

# Every target of the tree, of every folder.
function(bvk_collect_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    bvk_collect_targets(${sub} more)
    list(APPEND found ${more})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# The target of the given type whose file is `file_name` (a target may carry another name than
# its file: bvkctl_host builds bvkctl, _bvkinst builds lib_bvkinst.so); empty when none exists,
# so that a program that lands later is installed without an edit here.
function(bvk_target_of_file type file_name out)
  bvk_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(hit "")
  foreach(t ${targets})
    get_target_property(t_type ${t} TYPE)
    if(NOT t_type STREQUAL type)
      continue()
    endif()
    get_target_property(base ${t} OUTPUT_NAME)
    if(NOT base)
      set(base ${t})
    endif()
    if(type STREQUAL "SHARED_LIBRARY")
      get_target_property(prefix ${t} PREFIX)
      if(prefix STREQUAL "prefix-NOTFOUND")
        set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
      endif()
      set(base ${prefix}${base}${CMAKE_SHARED_LIBRARY_SUFFIX})
    endif()
    if(base STREQUAL file_name)
      set(hit ${t})
      break()
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

# program:component, with the section of its manual page (packaging/man/<program>.<section>).
set(BVK_PROGRAMS bvknntp:server:8 brebuild:server:8
                 bvnntp95:tools:1 bvkctl:tools:1 bvkgroup:tools:1 bvktide:tools:1)
set(BVK_INSTALLED_PROGRAMS "")
# Every target the packages hold: scripts/package builds these (bvk_packaged) and no test.
set(BVK_PACKAGED_TARGETS "")
foreach(entry ${BVK_PROGRAMS})
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 program)
  list(GET entry 1 component)
  list(GET entry 2 section)
  bvk_target_of_file(EXECUTABLE ${program} target)
  if(target AND TARGET ${target})
    install(TARGETS ${target} RUNTIME DESTINATION ${BVK_PROGRAM_DIR} COMPONENT ${component})
    list(APPEND BVK_PACKAGED_TARGETS ${target})
    install(CODE "file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
      file(CREATE_LINK ../${BVK_PROGRAM_DIR}/${program} \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/${program}\" SYMBOLIC)"
      COMPONENT ${component})
    # Debian's manual pages are compressed with gzip -9n (no name, no time: reproducible).
    set(source ${CMAKE_SOURCE_DIR}/packaging/man/${program}.${section})
    set(page ${CMAKE_BINARY_DIR}/packaging/man/${program}.${section}.gz)
    file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging/man)
    execute_process(COMMAND gzip -9n -c ${source} OUTPUT_FILE ${page} RESULT_VARIABLE gzip_status)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    if(NOT gzip_status EQUAL 0)
      message(FATAL_ERROR "gzip of ${source} failed")
    endif()
    install(FILES ${page} DESTINATION share/man/man${section} COMPONENT ${component})
    list(APPEND BVK_INSTALLED_PROGRAMS ${program})
    set(BVK_COMPONENT_OF_${program} ${component})
  endif()
endforeach()
foreach(entry libbvkctl.so:tools lib_bvkinst.so:server)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 library)
  list(GET entry 1 component)
  bvk_target_of_file(SHARED_LIBRARY ${library} target)
  if(target AND TARGET ${target})
    install(TARGETS ${target} LIBRARY DESTINATION ${BVK_PROGRAM_DIR} COMPONENT ${component})
    list(APPEND BVK_PACKAGED_TARGETS ${target})
  endif()
endforeach()

# The first configuration postinst copies to /etc/brantovik when there is none: the settings
# (the service listens on 127.0.0.1 only until the administrator opens it) and the feeds file
# the installer writes through the setup library.
bvk_target_of_file(SHARED_LIBRARY lib_bvkinst.so setup_library)
if(setup_library AND TARGET bvknntp)
  set(first_feeds ${CMAKE_BINARY_DIR}/packaging/feeds.dat)
  # A sanitized library loads into Python only behind its runtime.
  set(preload "")
  if(BVK_SANITIZE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                    OUTPUT_VARIABLE asan OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(preload LD_PRELOAD=${asan} ASAN_OPTIONS=detect_leaks=0)
  endif()
  add_custom_command(OUTPUT ${first_feeds}
    COMMAND ${CMAKE_COMMAND} -E env ${preload}
            ${BVK_PYTHON} ${CMAKE_SOURCE_DIR}/packaging/debian/first_feeds.py
            $<TARGET_FILE:${setup_library}> ${first_feeds}
    DEPENDS ${setup_library} ${CMAKE_SOURCE_DIR}/packaging/debian/first_feeds.py
    COMMENT "First feeds.dat through the setup library")
  add_custom_target(bvk_first_feeds ALL DEPENDS ${first_feeds})
  list(APPEND BVK_PACKAGED_TARGETS bvk_first_feeds)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/registry.reg ${first_feeds}
          DESTINATION share/brantovik/first COMPONENT server)
endif()

# Help pages, where the graphical tools look for them: help/ beside the program.
if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help)
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/help/ DESTINATION share/brantovik/help
          COMPONENT tools)
  install(CODE "file(CREATE_LINK ../../share/brantovik/help
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${BVK_PROGRAM_DIR}/help\" SYMBOLIC)"
      COMPONENT tools)
endif()

# The desktop entries of the graphical tools and the icons they name; each goes with its program
# only.
file(GLOB desktop_entries CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/desktop/*.desktop)
foreach(entry ${desktop_entries})
  get_filename_component(program ${entry} NAME_WE)
  if(program IN_LIST BVK_INSTALLED_PROGRAMS)
    install(FILES ${entry} DESTINATION share/applications COMPONENT ${BVK_COMPONENT_OF_${program}})
  endif()
endforeach()
file(GLOB icons CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/icons/*.svg)
foreach(icon ${icons})
  get_filename_component(program ${icon} NAME_WE)
  if(program IN_LIST BVK_INSTALLED_PROGRAMS)
    install(FILES ${icon} DESTINATION share/icons/hicolor/scalable/apps
            COMPONENT ${BVK_COMPONENT_OF_${program}})
  endif()
endforeach()

if(TARGET bvknntp)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/systemd/bvknntp.service DESTINATION ${BVK_UNIT_DIR}
          COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tmpfiles/brantovik.conf DESTINATION ${BVK_TMPFILES_DIR}
          COMPONENT server)
  # The age of the event log's day files; an administrator's file of the same name in
  # /etc/tmpfiles.d takes its place and outlives upgrades.
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/tmpfiles/brantovik-log.conf DESTINATION ${BVK_TMPFILES_DIR}
          COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/pam/bvknntp DESTINATION ${BVK_SYSCONF_DIR}/pam.d
          COMPONENT server)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/overview.fmt DESTINATION ${BVK_SYSCONF_DIR}/brantovik
          COMPONENT server)
endif()

# The texts of the system that lintian takes for misspellings are kept as they stand.
foreach(package brantovik:server brantovik-tools:tools)
  string(REPLACE ":" ";" package ${package})
  list(GET package 0 name)
  list(GET package 1 component)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/lintian/${name} DESTINATION share/lintian/overrides
          COMPONENT ${component})
endforeach()

# What Debian asks of every package: the copyright and a compressed change log, in each
# package's own documentation directory.
set(bvk_changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
execute_process(COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/debian/changelog
                OUTPUT_FILE ${bvk_changelog} RESULT_VARIABLE gzip_status)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/debian/changelog)
if(NOT gzip_status EQUAL 0)
  message(FATAL_ERROR "gzip of packaging/debian/changelog failed")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${bvk_changelog}
              ${CMAKE_SOURCE_DIR}/packaging/debian/README.Debian
        DESTINATION share/doc/brantovik COMPONENT server)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright ${bvk_changelog}
        DESTINATION share/doc/brantovik-tools COMPONENT tools)

add_custom_target(bvk_packaged)
if(BVK_PACKAGED_TARGETS)
  add_dependencies(bvk_packaged ${BVK_PACKAGED_TARGETS})
endif()

include(${CMAKE_CURRENT_LIST_DIR}/BvkPackage.cmake)
