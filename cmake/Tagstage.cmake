# tagstage_library(NAME [DEPS libs...])
#   One static library per folder: every .cpp of the folder (not of its
#   subfolders), and one GoogleTest executable from its tests/ folder.
function(tagstage_library name)
    cmake_parse_arguments(TL "" "" "DEPS;TEST_DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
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
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    if(tests AND TAGSTAGE_TESTS)
        add_executable(${name}_tests ${tests})
        target_link_libraries(${name}_tests PRIVATE ${name} ${TL_TEST_DEPS} GTest::gmock GTest::gtest_main)
        tagstage_test_definitions(${name}_tests)
        gtest_discover_tests(${name}_tests
            DISCOVERY_TIMEOUT 60
            PROPERTIES ENVIRONMENT "TAGSTAGE_TEST_SOURCE=${PROJECT_SOURCE_DIR}")
    endif()
    tagstage_fuzzers(${name})
endfunction()

# tagstage_fuzzers(LIB): every fuzz/*.cpp of the folder becomes a libFuzzer
# target linked with LIB (only in a TAGSTAGE_FUZZ build, with clang). Each gets
# a short smoke run in the suite over its seed corpus (fuzz/corpus/<name>/ when
# present); TAGSTAGE_LONG_TESTS makes the runs long.
function(tagstage_fuzzers lib)
    if(NOT TAGSTAGE_FUZZ)
        return()
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/*.cpp)
    foreach(src ${fuzzers})
        get_filename_component(fname ${src} NAME_WE)
        set(target fuzz_${fname})
        add_executable(${target} ${src})
        target_link_libraries(${target} PRIVATE ${lib})
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        tagstage_test_definitions(${target})
        add_dependencies(fuzzers ${target})
        set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${fname})
        set(runs -runs=20000)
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

# Where a test finds the sources and the build tree. (ctest's ENVIRONMENT takes
# only one variable through gtest_discover_tests, so these are compiled in.)
function(tagstage_test_definitions target)
    target_compile_definitions(${target} PRIVATE
        TAGSTAGE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TAGSTAGE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()
