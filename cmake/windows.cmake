# What the Windows build takes from outside the compiler. Cross-built: header-only CLI11 and nlohmann-json
# from the build machine's /usr/include (Debian's libcli11-dev and nlohmann-json3-dev), through a folder
# that holds links to those two only.
if(CMAKE_CROSSCOMPILING)
    set(BRICKFELL_HOST_INCLUDE /usr/include CACHE PATH "Where the header-only CLI11 and nlohmann-json are")
    set(host_headers ${CMAKE_BINARY_DIR}/host-headers)
    file(MAKE_DIRECTORY ${host_headers})
    foreach(dir CLI nlohmann)
        if(NOT EXISTS ${BRICKFELL_HOST_INCLUDE}/${dir})
            message(FATAL_ERROR "${BRICKFELL_HOST_INCLUDE}/${dir} is missing (libcli11-dev, nlohmann-json3-dev)")
        endif()
        file(CREATE_LINK ${BRICKFELL_HOST_INCLUDE}/${dir} ${host_headers}/${dir} SYMBOLIC)
    endforeach()
    add_library(CLI11::CLI11 INTERFACE IMPORTED)
    target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${host_headers})
    add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
    target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${host_headers})
else()
    # Natively (MSYS2's mingw-w64) they are packages of their own; the programs are static there too.
    add_link_options(-static)
    find_package(CLI11 CONFIG REQUIRED)
    find_package(nlohmann_json 3 REQUIRED)
endif()

# Tests run through Wine: each start costs a second or more, so tests are listed when ctest runs, not
# after every link.
if(CMAKE_CROSSCOMPILING)
    set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
