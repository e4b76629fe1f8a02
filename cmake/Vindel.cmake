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

# vindel_tests(NAME <target> [LINK <libs...>])
# Builds every *.cpp in the current folder's Tests/ into one GoogleTest executable.
function(vindel_tests)
    cmake_parse_arguments(ARG "" "NAME" "LINK" ${ARGN})
    if(NOT VINDEL_TESTS)
        return()
    endif()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/Tests/*.cpp)
    if(NOT sources)
        return()
    endif()
    add_executable(${ARG_NAME} ${sources})
    target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_definitions(${ARG_NAME} PRIVATE
        VINDEL_RESOURCES_DIR="${VINDEL_RESOURCES_DIR}"
        VINDEL_TESTDATA_DIR="${VINDEL_TESTDATA_DIR}"
        VINDEL_TESTS_DIR="${CMAKE_CURRENT_SOURCE_DIR}/Tests")
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
