# The Windows console backend. GoogleTest for the cross build's tests is built from source by
# cmake/googletest.cmake, as no package exists for the target.

add_library(basedrill_platform STATIC
  src/console/windows/platform_windows.cpp
  src/console/windows/console_devices.cpp
)
target_link_libraries(basedrill_platform PUBLIC basedrill_core)

if(BUILD_TESTING)
  # The test lists are read under wine when CTest runs, with the test preset's wine settings,
  # so that building needs no wine.
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
