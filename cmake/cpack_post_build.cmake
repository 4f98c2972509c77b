# Run by cpack on the packages it made. CPack dates every entry at SOURCE_DATE_EPOCH but packs
# a .tar.gz or .zip in the order the file system lists the staged files, and the .zip with the
# builder's user and group: these two are packed again, sorted by name, owned by root (the
# .zip with no owner at all), with the same dates. The .deb is already sorted and root's.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  return()
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.(tar\\.gz|zip)$")
    continue()
  endif()
  set(unpacked "${package}.unpacked")
  file(REMOVE_RECURSE "${unpacked}")
  file(MAKE_DIRECTORY "${unpacked}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${package}"
    WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${unpacked}" "${unpacked}/*")
  list(SORT entries)
  file(REMOVE "${package}")
  if(package MATCHES "\\.tar\\.gz$")
    # Names given one by one, in order, each without its folder's contents.
    string(REPLACE ";" "\n" names "${entries}")
    file(WRITE "${unpacked}.names" "${names}\n")
    execute_process(
      COMMAND tar --create --no-recursion --format=gnu --owner=0 --group=0 --numeric-owner
              --mtime=@${epoch} --mode=u=rwX,go=rX --files-from=${unpacked}.names
      COMMAND gzip -9n
      WORKING_DIRECTORY "${unpacked}" OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY)
  else()
    # -X: no owner or extra time fields; the entries' own times are local, so UTC.
    execute_process(COMMAND chmod -R u=rwX,go=rX "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
    foreach(entry IN LISTS entries)
      execute_process(COMMAND touch -h -d @${epoch} "${unpacked}/${entry}" COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC zip -q -X -9 "${package}" ${entries}
      WORKING_DIRECTORY "${unpacked}" COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${unpacked}" "${unpacked}.names")
endforeach()
