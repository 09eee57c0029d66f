# Found by find_package(GTest) in the cross build: the GTest::gtest and GTest::gtest_main targets
# already exist, built from source by cmake/windows.cmake.
if(NOT TARGET GTest::gtest OR NOT TARGET GTest::gtest_main)
  set(GTest_FOUND FALSE)
  set(GTest_NOT_FOUND_MESSAGE "GoogleTest was not built from source for this cross build")
endif()
