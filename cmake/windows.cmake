# The Windows console backend, and GoogleTest built from source for the cross build's tests.

add_library(basedrill_platform STATIC
  src/console/windows/platform_windows.cpp
  src/console/windows/console_devices.cpp
)
target_link_libraries(basedrill_platform PUBLIC basedrill_core)

if(BASEDRILL_TESTS)
  # No GoogleTest package exists for the target: build the sources the machine has, and let
  # find_package(GTest) find these targets through a package file of our own.
  set(BASEDRILL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${BASEDRILL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set(GTest_DIR ${CMAKE_CURRENT_LIST_DIR}/gtest CACHE PATH "" FORCE)
  # The test lists are read under wine when CTest runs, with the test preset's wine settings,
  # so that building needs no wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
