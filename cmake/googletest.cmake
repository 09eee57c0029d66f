# GoogleTest for the tests: the installed package when there is one (Debian's libgtest-dev), else
# built here from Debian's sources (the googletest package, /usr/src/googletest), which is also
# how the Windows cross build gets it, since no package exists for that target. Without either,
# BASEDRILL_GTEST_FOUND stays false and the tests are left out with a notice: the program itself
# needs no test framework.
set(BASEDRILL_GTEST_SOURCE /usr/src/googletest
    CACHE PATH "GoogleTest sources, built when no GoogleTest package is found")

set(BASEDRILL_GTEST_FOUND FALSE)
find_package(GTest QUIET)
if(GTest_FOUND)
  set(BASEDRILL_GTEST_FOUND TRUE)
  message(STATUS "GoogleTest: the installed package, ${GTest_VERSION}")
elseif(EXISTS ${BASEDRILL_GTEST_SOURCE}/CMakeLists.txt)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  # Its sources are not ours to keep free of warnings: gcc 12 finds a false -Wrestrict in them at
  # -O3. They are built with every other option of this directory, without -Werror.
  get_directory_property(options COMPILE_OPTIONS)
  set(gtest_options ${options})
  list(REMOVE_ITEM gtest_options -Werror)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${gtest_options}")
  add_subdirectory(${BASEDRILL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  set(BASEDRILL_GTEST_FOUND TRUE)
  message(STATUS "GoogleTest: built from ${BASEDRILL_GTEST_SOURCE}")
else()
  message(WARNING
    "GoogleTest was not found, neither as a package nor as sources in ${BASEDRILL_GTEST_SOURCE}: "
    "the tests are not built, the program is. To build the tests, install Debian's libgtest-dev "
    "(or googletest, the sources), or set BASEDRILL_GTEST_SOURCE to a GoogleTest source tree; "
    "to build the program alone without this notice, configure with -DBUILD_TESTING=OFF "
    "(the default preset does).")
endif()
