# Run by CPack on its staging folder before it builds the packages, after CPACK_STRIP_FILES stripped the programs:
# takes out the compiler's version notes (.comment, .note) as Debian's dh_strip does.
# One folder per package (component) when the packages are built by component.
file(GLOB zendrel_staged_programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/usr/bin/*")
foreach(program IN LISTS zendrel_staged_programs)
    execute_process(COMMAND "${CPACK_ZENDREL_OBJCOPY}" --remove-section=.comment --remove-section=.note "${program}"
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "objcopy could not take the notes out of ${program}")
    endif()
endforeach()
