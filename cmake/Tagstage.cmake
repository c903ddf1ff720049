# tagstage_library(NAME [AREAS folders...] [DEPS libs...] [TEST_DEPS libs...]
#                  [TEST_SOURCES files...])
#   One static library per folder: every .cpp of the folder (not of its
#   subfolders), and one GoogleTest executable from its tests/ folder. AREAS
#   names subfolders whose code calls each other both ways (the stand-in's
#   platform areas): they join the folder's library, their tests its test
#   executable and their fuzz/ folders its fuzz targets. TEST_SOURCES are
#   shared test sources (of a testing/ folder) built into the test executable.
function(tagstage_library name)
    cmake_parse_arguments(TL "" "" "AREAS;DEPS;TEST_DEPS;TEST_SOURCES" ${ARGN})
    set(dirs ${CMAKE_CURRENT_SOURCE_DIR})
    foreach(area ${TL_AREAS})
        list(APPEND dirs ${CMAKE_CURRENT_SOURCE_DIR}/${area})
    endforeach()
    set(srcs)
    set(tests)
    foreach(dir ${dirs})
        file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
        list(APPEND srcs ${found})
        file(GLOB found CONFIGURE_DEPENDS ${dir}/tests/*.cpp)
        list(APPEND tests ${found})
    endforeach()
    if(srcs)
        add_library(${name} STATIC ${srcs})
    else()
        add_library(${name} INTERFACE)
    endif()
    if(srcs)
        target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} PUBLIC ${TL_DEPS})
    else()
        target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
        target_link_libraries(${name} INTERFACE ${TL_DEPS})
    endif()
    if(tests AND TAGSTAGE_TESTS)
        add_executable(${name}_tests ${tests} ${TL_TEST_SOURCES})
        target_link_libraries(${name}_tests PRIVATE ${name} ${TL_TEST_DEPS} GTest::gmock GTest::gtest_main)
        tagstage_test_definitions(${name}_tests)
        tagstage_test_code(${name}_tests)
        gtest_discover_tests(${name}_tests
            DISCOVERY_TIMEOUT 60)
    endif()
    foreach(dir ${dirs})
        tagstage_fuzzers(${name} DIR ${dir})
    endforeach()
endfunction()

# tagstage_fuzzers(LIB [DIR folder]): every fuzz/*.cpp of the folder (default:
# the current one) becomes a libFuzzer target linked with LIB (only in a TAGSTAGE_FUZZ build, with clang). Each gets
# a short smoke run in the suite over its seed corpus (fuzz/corpus/<name>/ when
# present); TAGSTAGE_LONG_TESTS makes the runs long.
function(tagstage_fuzzers lib)
    if(NOT TAGSTAGE_FUZZ)
        return()
    endif()
    cmake_parse_arguments(TF "" "DIR" "" ${ARGN})
    if(NOT TF_DIR)
        set(TF_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${TF_DIR}/fuzz/*.cpp)
    foreach(src ${fuzzers})
        get_filename_component(fname ${src} NAME_WE)
        set(target fuzz_${fname})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${lib})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        tagstage_test_definitions(${target})
        add_dependencies(fuzzers ${target})
        set(corpus ${TF_DIR}/fuzz/corpus/${fname})
        # A slow target stops at its time limit before its run count.
        set(runs -runs=20000 -max_total_time=5)
        if(TAGSTAGE_LONG_TESTS)
            set(runs -max_total_time=300)
        endif()
        # New inputs go to a folder of the build tree; the committed seeds stay as they are.
        set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${fname})
        file(MAKE_DIRECTORY ${work})
        if(EXISTS ${corpus})
            add_test(NAME ${target} COMMAND ${target} ${runs} ${work} ${corpus})
        else()
            add_test(NAME ${target} COMMAND ${target} ${runs} ${work})
        endif()
    endforeach()
endfunction()

# Where a test finds the sources and the build tree: compiled in, so a test
# program runs the same inside ctest and on its own.
function(tagstage_test_definitions target)
    target_compile_definitions(${target} PRIVATE
        TAGSTAGE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TAGSTAGE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# A test program's own code is compiled without optimisation: optimising the
# expanded assertions costs half of its compile time (more under the
# sanitizers) and gains nothing, as the code under test is in the libraries.
function(tagstage_test_code target)
    target_compile_options(${target} PRIVATE -O0)
endfunction()
