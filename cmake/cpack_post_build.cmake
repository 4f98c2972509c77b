# Run by cpack on the packages it made. CPack dates every entry at SOURCE_DATE_EPOCH, but packs
# a .tar.gz or .zip in the order the file system lists the staged files and with the builder's
# user, gives new folders the builder's umask, and counts a .deb's Installed-Size with the
# folders' sizes on disk, which differ between file systems. So each package is unpacked and
# packed again: names in order, root's (the .zip: no owner at all), modes u=rwX,go=rX, every
# entry dated at SOURCE_DATE_EPOCH; the .deb by dpkg-deb, with Installed-Size counted as dpkg
# does.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

function(repack_archive package unpacked)
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}"
    WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${unpacked}" "${unpacked}/*")
  list(SORT entries)
  file(REMOVE "${package}")
  if(package MATCHES "\\.tar\\.gz$")
    # Names given one by one, in order, each without its folder's contents.
    string(REPLACE ";" "\n" names "${entries}")
    file(WRITE "${unpacked}.names" "${names}\n")
    execute_process(
      COMMAND tar --create --no-recursion --format=gnu --owner=0 --group=0 --numeric-owner
              --mtime=@${epoch} --files-from=${unpacked}.names
      COMMAND gzip -9n
      WORKING_DIRECTORY "${unpacked}" OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
    file(REMOVE "${unpacked}.names")
  else()
    # -X: no owner or extra time fields. A .zip keeps local times, so UTC.
    foreach(entry IN LISTS entries)
      execute_process(COMMAND touch -h -d @${epoch} "${unpacked}/${entry}"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -9 "${package}" ${entries}
      WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
endfunction()

function(repack_deb package tree)
  execute_process(COMMAND dpkg-deb --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND chmod -R u=rwX,go=rX "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  # Each file's size in KiB, rounded up, and 1 for each folder.
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${tree}" "${tree}/*")
  set(kib 0)
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^DEBIAN(/|$)")
      continue()
    elseif(IS_DIRECTORY "${tree}/${entry}")
      math(EXPR kib "${kib} + 1")
    else()
      file(SIZE "${tree}/${entry}" bytes)
      math(EXPR kib "${kib} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")
  file(REMOVE "${package}")
  # dpkg-deb sorts the names, makes root the owner and dates nothing after SOURCE_DATE_EPOCH.
  execute_process(COMMAND dpkg-deb --root-owner-group -Zgzip -z9 --build "${tree}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  set(work "${package}.repack")
  file(REMOVE_RECURSE "${work}")
  if(package MATCHES "\\.(tar\\.gz|zip)$")
    file(MAKE_DIRECTORY "${work}")
    repack_archive("${package}" "${work}")
  elseif(package MATCHES "\\.deb$")
    repack_deb("${package}" "${work}")
  endif()
  file(REMOVE_RECURSE "${work}")
endforeach()
