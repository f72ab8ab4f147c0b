# Run by CPack on its staging folder before it builds the packages: every folder 755, as Debian wants, whatever
# the umask of the one who builds (CPack makes the folders above the installed files itself, with that umask).
file(GLOB_RECURSE zendrel_staged_folders LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(folder IN LISTS zendrel_staged_folders)
    if(IS_DIRECTORY "${folder}" AND NOT IS_SYMLINK "${folder}")
        file(CHMOD "${folder}" PERMISSIONS ${CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
    endif()
endforeach()
