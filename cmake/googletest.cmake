# GoogleTest for a cross build: built for the target from Debian's own sources (package
# googletest), as the installed libgtest-dev serves the build machine alone. Its sources get
# their own warning flags, not this project's -Werror set; they name their targets
# GTest::gtest and GTest::gtest_main, as the installed package does.
set(KTSR_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources for a cross build")
if(NOT EXISTS ${KTSR_GOOGLETEST_SOURCE}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${KTSR_GOOGLETEST_SOURCE} (Debian package googletest)")
endif()
get_directory_property(ktsr_compile_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KTSR_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${ktsr_compile_options}")
