# One commit gives the same bytes wherever its tree and build folder lie and whenever it is
# built: no absolute path reaches an object file (debug information, __FILE__), and the
# Windows executables carry no link time in their header. The build folder's rule comes last,
# so that it wins for a build folder inside the tree.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=. -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
