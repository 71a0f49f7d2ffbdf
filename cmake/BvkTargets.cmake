# Every folder is one library whose sources are the folder's *.cpp files, except program
# entries (*_main.cpp). Tests live in the folder's tests/: *_test.cpp files build one GoogleTest
# program per folder, each test class of the test_*.py files runs as one CTest case with the
# programs in build/bin.

function(bvk_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LINKS})
  endif()
endfunction()

# The version record (platform/version.cpp) goes into the target, so that a reader of the file
# (the setup library's GetFileVersion) finds it, also where the program never asks for it.
function(bvk_version_record target)
  target_link_libraries(${target} PRIVATE bvk_platform)
  target_link_options(${target} PRIVATE -Wl,--undefined=bvk_version_record)
endfunction()

function(bvk_program name main)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
  bvk_version_record(${name})
endfunction()

# bvk_tests(folder_label LINKS libs... [LABELS labels...] [CASE_PREFIX prefix])
# CASE_PREFIX names the loopback cases when it differs from the folder label (the
# service's subfolders keep the service's names).
function(bvk_tests prefix)
  cmake_parse_arguments(ARG "" "CASE_PREFIX" "LINKS;LABELS" ${ARGN})
  # Discovered tests take one ENVIRONMENT entry only, so CTest itself exports the locations.
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/bvk_test_env.cmake)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_fixture.cpp)
  if(tests)
    add_executable(${prefix}_tests ${tests} ${helpers})
    target_link_libraries(${prefix}_tests PRIVATE ${ARG_LINKS} bvk_testing GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${prefix}_tests
      PROPERTIES LABELS "unit;${ARG_LABELS}"
      DISCOVERY_TIMEOUT 60)
  endif()
  if(ARG_CASE_PREFIX)
    bvk_loopback_tests(${ARG_CASE_PREFIX})
  else()
    bvk_loopback_tests(${prefix})
  endif()
endfunction()

# Each unittest class of the folder's test_*.py files that holds tests is a case of its own
# (<prefix>.<module>.<Class>), so that ctest -j runs the classes side by side. The classes are
# listed when CMake runs, and CMake runs again when a test file changes. A file whose classes
# cannot be listed runs whole as one case (<prefix>.<module>), where it fails if it is broken.
function(bvk_loopback_tests prefix)
  file(GLOB pytests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.py)
  if(NOT pytests)
    return()
  endif()
  set(folder ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  set(lister ${CMAKE_SOURCE_DIR}/cmake/list_test_classes.py)
  file(GLOB fixtures ${CMAKE_SOURCE_DIR}/testing/python/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pytests} ${fixtures} ${lister})
  set(env BVK_BIN=${CMAKE_BINARY_DIR}/bin BVK_SOURCE=${CMAKE_SOURCE_DIR}
          PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/python PYTHONDONTWRITEBYTECODE=1)
  set(stems)
  foreach(py ${pytests})
    get_filename_component(stem ${py} NAME_WE)
    list(APPEND stems ${stem})
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${env} ${BVK_PYTHON} ${lister} ${folder} ${stems}
                  WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE status OUTPUT_VARIABLE listed ERROR_VARIABLE why)
  if(NOT status EQUAL 0 OR why)
    message(WARNING "Test classes of ${folder} not all listed (${status}); such files run whole:\n${why}")
  endif()
  string(REPLACE "\n" ";" listed "${listed}")
  foreach(stem ${stems})
    set(cases)
    foreach(line ${listed})
      if(line MATCHES "^${stem} ([A-Za-z_][A-Za-z0-9_]*)$")
        list(APPEND cases ${stem}.${CMAKE_MATCH_1})
      endif()
    endforeach()
    if(NOT cases)
      set(cases ${stem})
    endif()
    foreach(case ${cases})
      add_test(NAME ${prefix}.${case}
               COMMAND ${BVK_PYTHON} -m unittest -v ${case}
               WORKING_DIRECTORY ${folder})
      set_tests_properties(${prefix}.${case} PROPERTIES
        LABELS "loopback"
        TIMEOUT 600
        ENVIRONMENT "${env}")
    endforeach()
  endforeach()
endfunction()
