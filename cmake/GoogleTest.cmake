# GoogleTest and GoogleMock as GTest::gtest and GTest::gmock: the host's
# libraries, or, when cross-compiling, built for the target from the sources
# that Debian's googletest package installs.
if(TARGET GTest::gtest)
    return()
endif()
if(CMAKE_CROSSCOMPILING)
    set(SPEDISCI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built for the target")
    if(NOT EXISTS ${SPEDISCI_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${SPEDISCI_GOOGLETEST_SOURCE} (Debian: googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # Static, so that every test finds them without a DLL beside it.
    set(BUILD_SHARED_LIBS OFF)
    add_subdirectory(${SPEDISCI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Its own CMakeLists names them GTest::gtest, GTest::gmock, ...
else()
    find_package(GTest REQUIRED)
endif()
