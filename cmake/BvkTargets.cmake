# Every folder is one library whose sources are the folder's *.cpp files, except program
# entries (*_main.cpp). Tests live in the folder's tests/: *_test.cpp files build one GoogleTest
# program per folder, test_*.py files run one CTest case each with the programs in build/bin.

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

function(bvk_program name main)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  add_executable(${name} ${main})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS})
endfunction()

# bvk_tests(folder_label LINKS libs... [LABELS labels...])
function(bvk_tests prefix)
  cmake_parse_arguments(ARG "" "" "LINKS;LABELS" ${ARGN})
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
  file(GLOB pytests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_*.py)
  foreach(py ${pytests})
    get_filename_component(stem ${py} NAME_WE)
    add_test(NAME ${prefix}.${stem}
             COMMAND ${BVK_PYTHON} -m unittest -v ${stem}
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    set_tests_properties(${prefix}.${stem} PROPERTIES
      LABELS "loopback"
      TIMEOUT 600
      ENVIRONMENT "BVK_BIN=${CMAKE_BINARY_DIR}/bin;BVK_SOURCE=${CMAKE_SOURCE_DIR};PYTHONPATH=${CMAKE_SOURCE_DIR}/testing/python;PYTHONDONTWRITEBYTECODE=1")
  endforeach()
endfunction()
