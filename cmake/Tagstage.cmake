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
        # The *OnASmallVolume cases are the runs a test starts on a volume of
        # its own, not tests of their own.
        gtest_discover_tests(${name}_tests
            DISCOVERY_TIMEOUT 60 TEST_FILTER "-*OnASmallVolume.*")
    endif()
    foreach(dir ${dirs})
        tagstage_fuzzers(${name} DIR ${dir})
    endforeach()
endfunction()

# tagstage_fuzzers(LIB [DIR folder]): every fuzz/*.cpp of the folder (default:
# the current one) is a libFuzzer target (only in a TAGSTAGE_FUZZ build, with
# clang). The targets of one folder are linked once, into one program with a
# link named fuzz_<target> for each: the name it runs under chooses the target
# (fuzz_dispatch.cpp.in), so each runs alone as if it had its own program.
# Each gets a short smoke run in the suite over its seed corpus
# (fuzz/corpus/<name>/ when present), growing a corpus in the build tree that
# the long runs of tools/fuzz/campaign.py resume from.
function(tagstage_fuzzers lib)
    if(NOT TAGSTAGE_FUZZ)
        return()
    endif()
    cmake_parse_arguments(TF "" "DIR" "" ${ARGN})
    if(NOT TF_DIR)
        set(TF_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    file(GLOB fuzzers CONFIGURE_DEPENDS ${TF_DIR}/fuzz/*.cpp)
    if(NOT fuzzers)
        return()
    endif()
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${TF_DIR})
    string(MAKE_C_IDENTIFIER "fuzzers_${folder}" program)
    set(FUZZ_DECLARATIONS "")
    set(FUZZ_TABLE "")
    set(links)
    foreach(src ${fuzzers})
        get_filename_component(fname ${src} NAME_WE)
        string(MAKE_C_IDENTIFIER "${fname}" id)
        # Each target's entry points get names of their own in the program.
        set_source_files_properties(${src} PROPERTIES COMPILE_DEFINITIONS
            "LLVMFuzzerTestOneInput=TagstageFuzzRun_${id};LLVMFuzzerInitialize=TagstageFuzzInit_${id}")
        string(APPEND FUZZ_DECLARATIONS
            "extern \"C\" int TagstageFuzzRun_${id}(const std::uint8_t*, std::size_t);\n"
            "extern \"C\" __attribute__((weak)) int TagstageFuzzInit_${id}(int*, char***);\n")
        string(APPEND FUZZ_TABLE
            "    {\"fuzz_${fname}\", TagstageFuzzRun_${id}, TagstageFuzzInit_${id}},\n")
        list(APPEND links ${fname})
    endforeach()
    set(dispatch ${CMAKE_CURRENT_BINARY_DIR}/${program}_dispatch.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/fuzz_dispatch.cpp.in ${dispatch} @ONLY)
    add_executable(${program} ${fuzzers} ${dispatch})
    target_link_libraries(${program} PRIVATE ${lib})
    target_link_options(${program} PRIVATE -fsanitize=fuzzer)
    tagstage_test_definitions(${program})
    set(link_files)
    foreach(fname ${links})
        set(target fuzz_${fname})
        set(link ${CMAKE_CURRENT_BINARY_DIR}/${target})
        add_custom_command(OUTPUT ${link}
            COMMAND ${CMAKE_COMMAND} -E create_symlink ${program} ${target}
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            DEPENDS ${program} VERBATIM)
        list(APPEND link_files ${link})
        set(corpus ${TF_DIR}/fuzz/corpus/${fname})
        # A slow target stops at its time limit before its run count.
        set(runs -runs=20000 -max_total_time=5)
        # New inputs go to a folder of the build tree; the committed seeds stay as they are.
        set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${fname})
        file(MAKE_DIRECTORY ${work})
        if(EXISTS ${corpus})
            add_test(NAME ${target} COMMAND ${link} ${runs} ${work} ${corpus})
        else()
            add_test(NAME ${target} COMMAND ${link} ${runs} ${work})
        endif()
    endforeach()
    # One target makes the folder's links: under Ninja a target named as a
    # link would name the link's own file.
    add_custom_target(${program}_links ALL DEPENDS ${link_files})
    add_dependencies(fuzzers ${program}_links)
endfunction()

# Where a test finds the sources, the build tree and the Python of the build
# (TAGSTAGE_PYTHON): compiled in, so a test
# program runs the same inside ctest and on its own.
function(tagstage_test_definitions target)
    target_compile_definitions(${target} PRIVATE
        TAGSTAGE_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
        TAGSTAGE_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}"
        TAGSTAGE_TEST_PYTHON="${TAGSTAGE_PYTHON}")
endfunction()

# A test program's own code is compiled without optimisation: optimising the
# expanded assertions costs half of its compile time (more under the
# sanitizers) and gains nothing, as the code under test is in the libraries.
# Its sources share one precompiled header of GoogleTest, the standard headers
# the tests use most and the stand-in's ce/ce.h: parsing them was about half
# of each test source's compile time.
function(tagstage_test_code target)
    target_compile_options(${target} PRIVATE -O0)
    if(TAGSTAGE_PCH)
        target_precompile_headers(${target} REUSE_FROM tagstage_test_pch)
    endif()
endfunction()

# The one target that compiles the tests' precompiled header, with the flags
# every test program has (-O0 and the include folders; no definition of its
# own, as a header compiled with one is refused where it is not defined).
function(tagstage_test_pch_target)
    if(NOT TAGSTAGE_PCH OR NOT TAGSTAGE_TESTS)
        return()
    endif()
    add_library(tagstage_test_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_include_directories(tagstage_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(tagstage_test_pch PRIVATE GTest::gtest)
    target_compile_options(tagstage_test_pch PRIVATE -O0)
    target_precompile_headers(tagstage_test_pch PRIVATE
        <gtest/gtest.h> <algorithm> <chrono> <cstdio> <cstdlib> <cstring> <filesystem>
        <fstream> <functional> <memory> <string> <thread> <vector> "${PROJECT_SOURCE_DIR}/ce/ce.h")
endfunction()
