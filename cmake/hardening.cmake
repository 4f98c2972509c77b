# What Debian's own packages are built with (dpkg-buildflags, with hardening=+all): fortified
# libc calls, the stack protector and stack-clash probes, position-independent executables,
# full RELRO with immediate binding, and control-flow protection on x86-64. Sanitizer and fuzzer builds bring their own checks and
# go without. The Windows executables keep ASLR (a relocatable, high-entropy image) and DEP.
if(WIN32)
  add_link_options(LINKER:--dynamicbase,--high-entropy-va,--nxcompat)
elseif(NOT KTSR_SANITIZE AND NOT KTSR_SANITIZE_THREADS AND NOT KTSR_BUILD_FUZZERS)
  # The fortified calls need the optimiser.
  add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat
                      -Werror=format-security)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    add_compile_options(-fcf-protection)
  endif()
  # Position-independent executables, said outright though Debian's compilers make them by
  # default; -fPIE, not the -fPIC that CMake's own switch gives the static layers.
  add_compile_options(-fPIE)
  add_link_options(-pie LINKER:-z,relro,-z,now)
endif()
