# One static library per subsystem folder, built from every *.cc in the
# folder except unit tests (*_test.cc), program mains (*_lx.cc) and fuzz
# targets (*_fuzz.cc). The folder's unit tests become one GoogleTest
# executable, <name>_tests, registered with CTest (label unit, or threaded
# for the suites that run threads).
function(kez_subsystem NAME)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib_sources "")
  set(test_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cc$")
      list(APPEND test_sources ${src})
    elseif(NOT src MATCHES "_(lx|fuzz)\\.cc$")
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  add_library(kez_${NAME} STATIC ${lib_sources})
  target_include_directories(kez_${NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(kez_${NAME} PUBLIC ${ARG_DEPS})

  if(KEZ_FUZZ)
    foreach(src IN LISTS all_sources)
      if(src MATCHES "_fuzz\\.cc$")
        get_filename_component(stem ${src} NAME_WE)
        add_executable(${stem} ${src})
        target_link_libraries(${stem} PRIVATE kez_${NAME})
        target_link_options(${stem} PRIVATE -fsanitize=fuzzer)
      endif()
    endforeach()
  endif()

  if(test_sources)
    add_executable(${NAME}_tests ${test_sources})
    target_link_libraries(${NAME}_tests PRIVATE kez_${NAME} GTest::gtest GTest::gtest_main)
    set_target_properties(${NAME}_tests PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_compile_definitions(${NAME}_tests PRIVATE
      KEZ_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data")
    # Test suites whose names hold "Threaded" run work on several threads:
    # they carry the label "threaded" instead, which the ThreadSanitizer
    # build runs (./dev tsan). (The discovered tests take one label only.)
    gtest_discover_tests(${NAME}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      TEST_FILTER "-*Threaded*"
      TEST_LIST ${NAME}_single_tests
      PROPERTIES LABELS unit)
    gtest_discover_tests(${NAME}_tests
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests
      TEST_FILTER "*Threaded*"
      TEST_LIST ${NAME}_threaded_tests
      PROPERTIES LABELS threaded)
  endif()
endfunction()

# A deliverable program: tools/foo_lx.cc style main linked with its
# libraries, installed into the prefix's bin folder (cmake --install).
include(GNUInstallDirs)
function(kez_program NAME MAIN)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${NAME} ${MAIN})
  target_link_libraries(${NAME} PRIVATE ${ARG_DEPS})
  install(TARGETS ${NAME} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()
