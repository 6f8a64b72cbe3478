# GoogleTest and GoogleMock as GTest::gtest and GTest::gmock: built from
# SPEDISCI_GOOGLETEST_SOURCE when it is given, and always when
# cross-compiling (from the sources of Debian's googletest package), else the
# installed libraries.
if(TARGET GTest::gtest)
    return()
endif()
if(CMAKE_CROSSCOMPILING AND NOT SPEDISCI_GOOGLETEST_SOURCE)
    set(SPEDISCI_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, built with the program")
endif()
if(SPEDISCI_GOOGLETEST_SOURCE)
    if(NOT EXISTS ${SPEDISCI_GOOGLETEST_SOURCE}/CMakeLists.txt)
        message(FATAL_ERROR "No GoogleTest sources in ${SPEDISCI_GOOGLETEST_SOURCE} (Debian: googletest)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    # MSVC: the same C runtime as the program.
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    # Static, so that every test finds them without a DLL beside it.
    set(BUILD_SHARED_LIBS OFF)
    # Its own CMakeLists names them GTest::gtest, GTest::gmock, ...
    add_subdirectory(${SPEDISCI_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()
