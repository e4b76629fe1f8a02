# Helpers that give every library the same shape: the sources of a folder (not its sub-folders)
# make one library target, and the folder's Tests/ make one test executable registered with CTest.

# vindel_library(NAME <target> [INCLUDE_DIR <dir>] [LINK <libs...>] [EXCLUDE <files...>])
# Builds every *.cpp and *.c directly in the current folder into a static library.
function(vindel_library)
    cmake_parse_arguments(ARG "" "NAME;INCLUDE_DIR" "LINK;EXCLUDE" ${ARGN})
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    foreach(ex IN LISTS ARG_EXCLUDE)
        list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
    endforeach()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(NOT ARG_INCLUDE_DIR)
        set(ARG_INCLUDE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    if(sources)
        add_library(${ARG_NAME} STATIC ${sources} ${headers})
        set(scope PUBLIC)
    else()
        # A library of headers only (templates).
        add_library(${ARG_NAME} INTERFACE ${headers})
        set(scope INTERFACE)
    endif()
    target_include_directories(${ARG_NAME} ${scope} ${ARG_INCLUDE_DIR})
    if(ARG_LINK)
        target_link_libraries(${ARG_NAME} ${scope} ${ARG_LINK})
    endif()
endfunction()

# vindel_tests(NAME <target> [LINK <libs...>] [ENVIRONMENT <VAR=value...>])
# Builds every *.cpp in the current folder's Tests/ into one GoogleTest executable.
function(vindel_tests)
    cmake_parse_arguments(ARG "" "NAME" "LINK;ENVIRONMENT" ${ARGN})
    if(NOT VINDEL_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${ARG_NAME} ${sources})
    set_property(TARGET ${ARG_NAME} PROPERTY VINDEL_TEST_PROGRAM TRUE)
    vindel_test_code(${ARG_NAME})
    vindel_checkout_paths(${ARG_NAME})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} FoundationTestMain GTest::gtest GTest::gmock)
    file(RELATIVE_PATH tests_folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/Tests)
    target_compile_definitions(${ARG_NAME} PRIVATE VINDEL_TESTS_FOLDER="${tests_folder}")
    list(APPEND ARG_ENVIRONMENT ${VINDEL_SANITIZER_TEST_ENVIRONMENT})
    if(ARG_ENVIRONMENT)
        gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ENVIRONMENT "${ARG_ENVIRONMENT}")
    else()
        gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
    endif()
endfunction()

# vindel_sanitizer_test_environment()
# In a sanitizer build, gives the tests add_test made in the current folder the sanitizer test environment (the
# tests vindel_tests makes have it already). Called at the end of each folder that adds tests of its own.
function(vindel_sanitizer_test_environment)
    if(NOT VINDEL_SANITIZE)
        return()
    endif()
    get_property(tests DIRECTORY PROPERTY TESTS)
    foreach(test IN LISTS tests)
        set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${VINDEL_SANITIZER_TEST_ENVIRONMENT})
    endforeach()
endfunction()

# Test code (the test programs and what only they and the service emulator use) is built for a quick build rather
# than quick code: it spends its time in the libraries it tests, which keep the build type's flags. At -O2 -g the
# test files took as much compiler time as the whole product; -Og keeps them debuggable with line tables (-g1). A
# Debug build keeps its own flags, and so does a sanitizer build, whose reports want the full debug information.
set(VINDEL_TEST_COMPILE_OPTIONS -Og -g1 CACHE STRING
    "Compiler options that replace the build type's optimisation and debug levels for test code")

# vindel_test_code(<target>)
function(vindel_test_code target)
    if(NOT VINDEL_SANITIZE)
        target_compile_options(${target} PRIVATE "$<$<NOT:$<CONFIG:Debug>>:${VINDEL_TEST_COMPILE_OPTIONS}>")
    endif()
endfunction()

# vindel_checkout_paths(<target>)
# The target's files find the checkout's files and the build's programs as they run (Platform/Foundation/TestMain/
# CheckoutPaths.h, forced in before each file, says why): their command lines hold no absolute path, so that the
# compiler cache shares their objects between checkouts. The program that links them links FoundationTestMain.
function(vindel_checkout_paths target)
    target_compile_options(${target} PRIVATE -include ${PROJECT_SOURCE_DIR}/Platform/Foundation/TestMain/CheckoutPaths.h)
endfunction()

# vindel_path_in_build(<out-var> <target>)
# The generator expression of <target>'s program file relative to the build folder, for a test that runs it.
function(vindel_path_in_build out target)
    set(${out} "$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${CMAKE_BINARY_DIR}>" PARENT_SCOPE)
endfunction()

# vindel_link_closure(<target> <out-var>)
# Every target of the project <target> links, directly or through other targets, <target> included.
function(vindel_link_closure target out)
    set(seen "")
    set(pending ${target})
    while(pending)
        list(POP_FRONT pending current)
        if(current IN_LIST seen OR NOT TARGET ${current})
            continue()
        endif()
        get_target_property(imported ${current} IMPORTED)
        if(imported)
            continue()
        endif()
        list(APPEND seen ${current})
        get_target_property(type ${current} TYPE)
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${current} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        foreach(link IN LISTS links)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
            if(TARGET ${link})
                list(APPEND pending ${link})
            endif()
        endforeach()
    endwhile()
    set(${out} ${seen} PARENT_SCOPE)
endfunction()

# vindel_targets_under(<dir> <out-var>): the targets defined in <dir> and its sub-folders.
function(vindel_targets_under directory out)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        vindel_targets_under(${subdirectory} more)
        list(APPEND targets ${more})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# Precompiled headers. Nearly every test file parses GoogleTest and GoogleMock, and most files of the interface
# libraries and their tests parse the interface layer's view headers (with cairo, pango and most of the standard
# library behind them): about a second and a half of each such file's compile. Three precompiled headers are made,
# each once, by a target that exists only for it and does nothing: one for the test programs of libraries
# without the interface layer, one for the test programs of those with it, one for the libraries with it. GCC takes
# a precompiled header only when the macros and options it depends on are the ones it was made with (the makers
# define none of the per-target macros, such as a test program's folder); -Winvalid-pch, which CMake adds, names a
# file that falls back to the plain headers, which still builds, only slower. Headers are named in angle brackets so
# that the generated header holds no absolute path, which keeps compiler-cache hits across checkouts.
set(VINDEL_PCH_STANDARD <algorithm> <atomic> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
                        <optional> <set> <string> <unordered_map> <variant> <vector>)
set(VINDEL_PCH_TESTS <gtest/gtest.h> <gmock/gmock.h>)
set(VINDEL_PCH_FOUNDATION <Foundation/Object.h> <Foundation/Value.h>)
set(VINDEL_PCH_INTERFACE <UI/View.h> <UI/ViewController.h>)

# Off by default: a precompiled header is compiled with absolute paths (cmake/compiler-launcher says why), so the
# compiler cache hashes a different header in every checkout and misses every object that uses one, which in a build
# of a fresh copy (scripts/test) is most of them. Without them every object of a second checkout comes from the cache.
option(VINDEL_PRECOMPILED_HEADERS "Compile the shared headers of tests and interface libraries once per build" OFF)

# vindel_precompile_headers(): run once, after every target is defined.
function(vindel_precompile_headers)
    if(NOT VINDEL_PRECOMPILED_HEADERS OR CMAKE_DISABLE_PRECOMPILE_HEADERS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT TARGET Foundation)
        return()
    endif()
    vindel_targets_under(${PROJECT_SOURCE_DIR} targets)
    set(maker_source ${PROJECT_SOURCE_DIR}/cmake/PrecompiledHeaderMaker.cpp)
    # Every maker and user of a shared header compiles with -pthread, which the targets that link cpp-httplib get
    # anyway: it defines _REENTRANT, which the standard headers look at. -fpch-preprocess lets the compiler cache's
    # preprocessed mode see the use of the precompiled header.
    set(pch_options -pthread -fpch-preprocess)
    set(test_maker "")
    set(interface_test_maker "")
    set(interface_maker "")
    if(VINDEL_TESTS)
        # Executables, as the test programs are (the options for position-independent code must match).
        set(test_maker VindelTestHeaders)
        add_executable(${test_maker} ${maker_source})
        target_link_libraries(${test_maker} PRIVATE Foundation GTest::gtest GTest::gmock)
        vindel_test_code(${test_maker})
        target_compile_options(${test_maker} PRIVATE ${pch_options})
        target_precompile_headers(${test_maker} PRIVATE ${VINDEL_PCH_STANDARD} ${VINDEL_PCH_TESTS}
                                                        ${VINDEL_PCH_FOUNDATION})
        if(TARGET UI)
            set(interface_test_maker VindelInterfaceTestHeaders)
            add_executable(${interface_test_maker} ${maker_source})
            target_link_libraries(${interface_test_maker} PRIVATE UI GTest::gtest GTest::gmock)
            vindel_test_code(${interface_test_maker})
            target_compile_options(${interface_test_maker} PRIVATE ${pch_options})
            target_precompile_headers(${interface_test_maker} PRIVATE ${VINDEL_PCH_STANDARD} ${VINDEL_PCH_TESTS}
                                                                      ${VINDEL_PCH_FOUNDATION} ${VINDEL_PCH_INTERFACE})
        endif()
    endif()
    if(TARGET UI)
        set(interface_maker VindelInterfaceHeaders)
        add_library(${interface_maker} STATIC ${maker_source})
        target_link_libraries(${interface_maker} PRIVATE UI)
        target_compile_options(${interface_maker} PRIVATE ${pch_options})
        target_precompile_headers(${interface_maker} PRIVATE ${VINDEL_PCH_STANDARD} ${VINDEL_PCH_FOUNDATION}
                                                             ${VINDEL_PCH_INTERFACE})
    endif()
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cc|cxx)$")
        if(NOT sources)
            continue()
        endif()
        vindel_link_closure(${target} closure)
        if(NOT "Foundation" IN_LIST closure)
            continue()
        endif()
        set(with_interface FALSE)
        if("UI" IN_LIST closure)
            set(with_interface TRUE)
        endif()
        get_target_property(test ${target} VINDEL_TEST_PROGRAM)
        set(maker "")
        if(test AND with_interface)
            set(maker ${interface_test_maker})
        elseif(test)
            set(maker ${test_maker})
        elseif(with_interface AND type STREQUAL "STATIC_LIBRARY")
            set(maker ${interface_maker})
        endif()
        if(maker)
            target_precompile_headers(${target} REUSE_FROM ${maker})
            target_compile_options(${target} PRIVATE ${pch_options})
        endif()
    endforeach()
endfunction()

# Unity builds. Most files of the interface libraries spend their compile generating the same inline code of the
# view headers (and of the standard library behind them) that every other file of the library generates again; a
# unity build compiles a library's files in batches, each batch as one translation unit, so that code is made once
# per batch. The test programs are built the same way: each of their files instantiates GoogleTest's and
# GoogleMock's templates and the inline code of the headers under test anew. Batches are formed in the order of the
# target's file list, which is stable while the list is, so the compiler cache keeps hitting on every batch whose
# files did not change. Files of one target must then not define file-local names (anonymous namespace, static,
# file-scope using-declarations and aliases of different things, macros) that another file of the same target also
# defines.
option(VINDEL_UNITY_BUILD "Compile the product libraries and the test programs in unity batches" ON)
set(VINDEL_UNITY_BUILD_BATCH_SIZE 8 CACHE STRING "Source files per unity batch of a product library")
set(VINDEL_UNITY_TEST_BATCH_SIZE 8 CACHE STRING "Test files per unity batch of a test program")
# Kept out: the note store, because scripts/check-thread-safety runs clang over each of its files with the flags of
# the build's compile_commands.json, which names batches, not files, for a library built in batches; the window
# host, its test support and its test program, whose X11 headers define macros (None, Bool) that break the headers
# of a later file of the batch; the Evernote API, whose code is generated.
set(VINDEL_UNITY_EXCLUDED NoteStore UIWindowHost UIWindowHostTestSupport UIWindowHostTests EvernoteEDAM)
# Single files kept out of their target's batches (paths from the project's top folder): the math library's
# aliasing checks define NDEBUG before their includes so that they run with assertions compiled out, which a batch
# would defeat (the headers are already in) and leak into the files after it.
set(VINDEL_UNITY_EXCLUDED_FILES MorvMath/Sources/Tests/MathAliasingTests.cpp)

# vindel_unity_build(): run once, after every target is defined. Builds every static library of the project with
# more than one source file, and every test program with more than one, in unity batches, except those
# VINDEL_UNITY_EXCLUDED names. The other executables (the program, the tools) keep one object per file.
function(vindel_unity_build)
    if(NOT VINDEL_UNITY_BUILD)
        return()
    endif()
    vindel_targets_under(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(test ${target} VINDEL_TEST_PROGRAM)
        if(target IN_LIST VINDEL_UNITY_EXCLUDED)
            continue()
        endif()
        if(test AND type STREQUAL "EXECUTABLE")
            set(batch_size ${VINDEL_UNITY_TEST_BATCH_SIZE})
        elseif(type STREQUAL "STATIC_LIBRARY" AND NOT test)
            set(batch_size ${VINDEL_UNITY_BUILD_BATCH_SIZE})
        else()
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
        list(LENGTH sources count)
        if(count LESS 2)
            continue()
        endif()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch_size})
        get_target_property(folder ${target} SOURCE_DIR)
        foreach(source IN LISTS sources)
            cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${folder})
            cmake_path(RELATIVE_PATH source BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
            if(source IN_LIST VINDEL_UNITY_EXCLUDED_FILES)
                set_source_files_properties(${PROJECT_SOURCE_DIR}/${source} TARGET_DIRECTORY ${target}
                                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
        # GCC takes a file that the batch includes for a header, and warns of a class of that file whose members'
        # types are in its anonymous namespace, as it would for a header included by several files. Here every
        # such file is compiled once, so the warning says nothing.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
        endif()
    endforeach()
endfunction()

# vindel_write_library_map(<file>): run once, after every target is defined. Writes, for each target of the
# project, its kind, folder, sources, include folders and the targets it names as links, one record of five lines
# per target, for scripts/check-library-layers.
function(vindel_write_library_map file)
    vindel_targets_under(${PROJECT_SOURCE_DIR} targets)
    set(text "")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
            continue()
        endif()
        get_target_property(folder ${target} SOURCE_DIR)
        get_target_property(sources ${target} SOURCES)
        get_target_property(includes ${target} INCLUDE_DIRECTORIES)
        get_target_property(interface_includes ${target} INTERFACE_INCLUDE_DIRECTORIES)
        set(links "")
        if(NOT type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(direct ${target} LINK_LIBRARIES)
            if(direct)
                list(APPEND links ${direct})
            endif()
        endif()
        get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
        if(interface)
            list(APPEND links ${interface})
        endif()
        get_target_property(test ${target} VINDEL_TEST_PROGRAM)
        foreach(name IN ITEMS sources includes interface_includes)
            if(NOT ${name})
                set(${name} "")
            endif()
        endforeach()
        string(APPEND text "target ${target} ${type} ${test} ${folder}\n" "sources ${sources}\n"
                           "includes ${includes}\n" "interface_includes ${interface_includes}\n" "links ${links}\n")
    endforeach()
    file(WRITE ${file} "${text}")
endfunction()
