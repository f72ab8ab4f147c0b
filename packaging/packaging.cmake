# Installation and the two Debian packages.
#
#   zendrel-cli (install component "cli"): the headless program and everything a head-office server needs to
#       run it on a schedule: the systemd units of packaging/systemd (installed disabled), the zendrel system
#       user (sysusers.d), its folders and secret files (tmpfiles.d), the settings folder /etc/zendrel, the
#       README and example settings. No Qt.
#   zendrel (install component "window"): the operator window and its desktop entry; depends on zendrel-cli.
#
# Both carry a manual page, the Debian changelog, the copyright file and their lintian overrides.
# `cmake --install` installs both components; `cpack -G DEB` in the build folder makes the two packages.
include(GNUInstallDirs)

set(ZENDREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
# The system folders the units and the program agree on; absolute, as the service manager knows them.
set(ZENDREL_SETTINGS_DIR /etc/zendrel)
set(ZENDREL_SYSTEMD_DIR lib/systemd/system)

# The Debian changelog's newest entry names the package version: the project version plus the Debian release.
file(STRINGS ${ZENDREL_PACKAGING_DIR}/debian/changelog zendrel_changelog_head LIMIT_COUNT 1)
if(NOT zendrel_changelog_head MATCHES "^zendrel \\(([0-9.]+)-([0-9]+)\\) ")
    message(FATAL_ERROR "packaging/debian/changelog: the first line does not read 'zendrel (VERSION-RELEASE) …'")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/debian/changelog names version ${CMAKE_MATCH_1}, the project is "
                        "${PROJECT_VERSION}: add a changelog entry for the new version")
endif()
set(ZENDREL_DEBIAN_RELEASE ${CMAKE_MATCH_2})

set(zendrel_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${zendrel_changelog_gz}
    COMMAND gzip -9n -c ${ZENDREL_PACKAGING_DIR}/debian/changelog > ${zendrel_changelog_gz}
    DEPENDS ${ZENDREL_PACKAGING_DIR}/debian/changelog VERBATIM)
add_custom_target(zendrel_changelog ALL DEPENDS ${zendrel_changelog_gz})

# The files every zendrel package carries besides its manual page: changelog, copyright, lintian overrides.
function(zendrel_package_files package component)
    install(FILES ${zendrel_changelog_gz} ${ZENDREL_PACKAGING_DIR}/debian/copyright
            DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    install(FILES ${ZENDREL_PACKAGING_DIR}/debian/${package}.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${package} COMPONENT ${component})
endfunction()

# The manual page `name`.1, compressed as Debian wants it, from the page SOURCE: a file kept in packaging/man,
# or one that the COMMAND that follows makes from what DEPENDS names.
function(zendrel_manual_page name component)
    cmake_parse_arguments(PARSE_ARGV 2 page "" "SOURCE" "DEPENDS;COMMAND")
    set(page ${CMAKE_CURRENT_BINARY_DIR}/man/${name}.1.gz)
    if(page_COMMAND)
        set(make_source COMMAND ${page_COMMAND})
    endif()
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/man
        ${make_source}
        COMMAND gzip -9n -c ${page_SOURCE} > ${page}
        DEPENDS ${page_DEPENDS} VERBATIM)
    add_custom_target(${name}_manual_page ALL DEPENDS ${page})
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
endfunction()

# Folders are 755 whatever the umask of the one who builds; CPack makes the package folders itself, so
# folder-modes.cmake sets them before it packs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
# strip-notes.cmake removes what stripping leaves of no use in a package (.comment, .note), as Debian's dh_strip.
set(CPACK_ZENDREL_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${ZENDREL_PACKAGING_DIR}/folder-modes.cmake ${ZENDREL_PACKAGING_DIR}/strip-notes.cmake)

# zendrel-cli
install(TARGETS zendrel-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)
zendrel_package_files(zendrel-cli cli)
# Its manual page comes from its own --help and --version plus the sections in packaging/man (a program that
# would not answer is killed rather than left to hang the build). A sanitizer build makes none: its programs
# report leaks on exit.
find_program(ZENDREL_HELP2MAN help2man)
if(ZENDREL_HELP2MAN AND NOT ZENDREL_SANITIZE)
    set(zendrel_cli_page ${CMAKE_CURRENT_BINARY_DIR}/man/zendrel-cli.1)
    zendrel_manual_page(zendrel-cli cli SOURCE ${zendrel_cli_page}
        DEPENDS zendrel-cli ${ZENDREL_PACKAGING_DIR}/man/zendrel-cli.h2m
        COMMAND timeout -s KILL 60 ${ZENDREL_HELP2MAN} --no-info --locale=C.UTF-8
                "--name=push head-office master data to point-of-sale terminals"
                --include=${ZENDREL_PACKAGING_DIR}/man/zendrel-cli.h2m --output=${zendrel_cli_page}
                $<TARGET_FILE:zendrel-cli>)
else()
    message(STATUS "zendrel: no manual page for zendrel-cli (help2man missing, or a sanitizer build)")
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zendrel-cli COMPONENT cli)
# The guide's pages for operators and administrators beside it (the README links to them as docs/).
file(GLOB ZENDREL_DOC_PAGES ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${ZENDREL_DOC_PAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zendrel-cli/docs COMPONENT cli)
install(FILES ${ZENDREL_PACKAGING_DIR}/examples/zendrel.ini ${ZENDREL_PACKAGING_DIR}/examples/dbxconnections.ini
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zendrel-cli/examples COMPONENT cli)
# Monitoring: a Prometheus scrape job and alert rules; a reverse proxy site for nginx.
install(DIRECTORY ${ZENDREL_PACKAGING_DIR}/examples/prometheus ${ZENDREL_PACKAGING_DIR}/examples/nginx
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zendrel-cli/examples COMPONENT cli)
# Every unit in packaging/systemd ships, none enabled.
file(GLOB zendrel_units CONFIGURE_DEPENDS ${ZENDREL_PACKAGING_DIR}/systemd/*.service
     ${ZENDREL_PACKAGING_DIR}/systemd/*.timer)
install(FILES ${zendrel_units} DESTINATION ${ZENDREL_SYSTEMD_DIR} COMPONENT cli)
# The maintainer scripts stop, restart and clean up after the same units: a new unit file is all a new unit needs.
set(ZENDREL_UNITS)
foreach(unit IN LISTS zendrel_units)
    get_filename_component(unit_name ${unit} NAME)
    string(APPEND ZENDREL_UNITS " ${unit_name}")
endforeach()
string(STRIP "${ZENDREL_UNITS}" ZENDREL_UNITS)
set(zendrel_maintainer_scripts)
foreach(script postinst prerm postrm)
    configure_file(${ZENDREL_PACKAGING_DIR}/debian/zendrel-cli/${script}.in
                   ${CMAKE_CURRENT_BINARY_DIR}/debian/zendrel-cli/${script} @ONLY)
    list(APPEND zendrel_maintainer_scripts ${CMAKE_CURRENT_BINARY_DIR}/debian/zendrel-cli/${script})
endforeach()
install(FILES ${ZENDREL_PACKAGING_DIR}/systemd/zendrel.sysusers DESTINATION lib/sysusers.d RENAME zendrel.conf
        COMPONENT cli)
install(FILES ${ZENDREL_PACKAGING_DIR}/systemd/zendrel.tmpfiles DESTINATION lib/tmpfiles.d RENAME zendrel.conf
        COMPONENT cli)
# zendrel.ini holds no secret: a conffile, like the log rotation. dbxconnections.ini does: tmpfiles.d copies this template into
# /etc/zendrel once, readable by the zendrel user only.
install(FILES ${ZENDREL_PACKAGING_DIR}/examples/zendrel.ini DESTINATION ${ZENDREL_SETTINGS_DIR} COMPONENT cli)
install(FILES ${ZENDREL_PACKAGING_DIR}/examples/dbxconnections.ini DESTINATION ${CMAKE_INSTALL_DATADIR}/zendrel
        COMPONENT cli)
install(FILES ${ZENDREL_PACKAGING_DIR}/zendrel.logrotate DESTINATION /etc/logrotate.d RENAME zendrel COMPONENT cli)

# zendrel
if(ZENDREL_WITH_GUI)
    install(TARGETS zendrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT window)
    zendrel_package_files(zendrel window)
    # The window's page is written by hand: its command line is a few switches, its use is the window.
    zendrel_manual_page(zendrel window SOURCE ${ZENDREL_PACKAGING_DIR}/man/zendrel.1
        DEPENDS ${ZENDREL_PACKAGING_DIR}/man/zendrel.1)
    install(FILES ${ZENDREL_PACKAGING_DIR}/zendrel.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
            COMPONENT window)
endif()

set(CPACK_PACKAGE_NAME zendrel)
set(CPACK_PACKAGE_VENDOR "zendrel")
set(CPACK_PACKAGE_CONTACT "zendrel maintainers <maintainers@zendrel.invalid>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL cli)
if(ZENDREL_WITH_GUI)
    list(APPEND CPACK_COMPONENTS_ALL window)
endif()
set(CPACK_DEBIAN_PACKAGE_RELEASE ${ZENDREL_DEBIAN_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
find_program(ZENDREL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(ZENDREL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

set(zendrel_about
    "zendrel sends master data (products and prices, classes, bundle packs,\n"
    "promotions, members, staff, shifts, common parameters, invoice tracks,\n"
    "the POS keyboard layout and more) from a store chain's head-office\n"
    "Firebird or InterBase database to the databases of its point-of-sale\n"
    "terminals, consuming the head office's change queues as it goes.\n")
string(CONCAT CPACK_DEBIAN_CLI_DESCRIPTION
    "push head-office master data to point-of-sale terminals\n" ${zendrel_about}
    "\n"
    "This package holds zendrel-cli, which runs a transfer without a window,\n"
    "for people and for schedulers; it needs no graphical libraries. It\n"
    "brings a systemd service and timer for a changes-only push every half\n"
    "hour (installed disabled), the fleet console served in the browser\n"
    "(zendrel-console.service, installed disabled), the zendrel system user,\n"
    "its state folder\n"
    "/var/lib/zendrel and the settings folder /etc/zendrel.")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME zendrel-cli)
# The system user and its folders are made by systemd-sysusers and systemd-tmpfiles (postinst); the units are
# stopped, restarted and cleaned up by deb-systemd-helper and deb-systemd-invoke. The fleet console's charts use
# Debian's packaged Chart.js, read from /usr/share/javascript/chart.js.
set(CPACK_DEBIAN_CLI_PACKAGE_DEPENDS
    "systemd | systemd-standalone-sysusers | systemd-sysusers, systemd | systemd-standalone-tmpfiles | systemd-tmpfiles, init-system-helpers (>= 1.54~), libjs-chart.js")
# The dated log of the scheduled runs is rotated by logrotate where it is installed.
set(CPACK_DEBIAN_CLI_PACKAGE_RECOMMENDS logrotate)
set(CPACK_DEBIAN_CLI_PACKAGE_CONTROL_EXTRA ${zendrel_maintainer_scripts}
    ${ZENDREL_PACKAGING_DIR}/debian/zendrel-cli/conffiles)

string(CONCAT CPACK_DEBIAN_WINDOW_DESCRIPTION
    "operator window for the point-of-sale master data push\n" ${zendrel_about}
    "\n"
    "This package holds zendrel, the Qt window an operator uses to pick the\n"
    "terminals, the data categories and the transfer mode, start a run and\n"
    "follow its log, and the desktop entry that starts it.")
set(CPACK_DEBIAN_WINDOW_PACKAGE_NAME zendrel)
set(CPACK_DEBIAN_WINDOW_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_WINDOW_PACKAGE_DEPENDS "zendrel-cli (= ${PROJECT_VERSION}-${ZENDREL_DEBIAN_RELEASE})")
# The window's Traditional Chinese texts need a CJK font on a fresh desktop.
set(CPACK_DEBIAN_WINDOW_PACKAGE_RECOMMENDS "fonts-noto-cjk")
include(CPack)
