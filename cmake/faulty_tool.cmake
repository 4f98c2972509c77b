# A test-only ktsr-encrypt whose cipher has one initial table word wrong, so that the tests can
# see -t fail. The tables come from a copy of the real ones with P[0] changed: the linker then
# takes that copy and never the library's, and the shipped code stays as it is.
file(READ ${PROJECT_SOURCE_DIR}/src/blowfish/tables.cpp ktsr_tables)
string(REPLACE "0x243F6A88" "0x243F6A89" ktsr_faulty_tables "${ktsr_tables}")
if(ktsr_faulty_tables STREQUAL ktsr_tables)
  message(FATAL_ERROR "faulty_tool.cmake: P[0] not found in src/blowfish/tables.cpp")
endif()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/faulty/tables.cpp CONTENT "${ktsr_faulty_tables}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/blowfish/tables.cpp)

add_executable(ktsr-encrypt-faulty src/driver/main_encrypt.cpp
  ${PROJECT_BINARY_DIR}/faulty/tables.cpp)
target_link_libraries(ktsr-encrypt-faulty PRIVATE layer_driver)
set_target_properties(ktsr-encrypt-faulty PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
if(WIN32)
  target_link_options(ktsr-encrypt-faulty PRIVATE -static)
endif()
