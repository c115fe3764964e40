# Files the package installs besides the executable, made at build time by running the
# freshly built tools: shell completions (vexlo-cli completion SHELL) and the manual page
# (vexlo-man), plus the copyright file and a changelog. `cpack -G DEB` in a Release tree
# packs them into vexlo-cli_<version>_amd64.deb.
set(_vexlo_share ${CMAKE_BINARY_DIR}/share)
set(_vexlo_capture ${CMAKE_SOURCE_DIR}/cmake/capture.cmake)

# The changelog: one entry for this version, dated by the source revision when git knows it.
execute_process(COMMAND git log -1 --format=%aD
                WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
                OUTPUT_VARIABLE _vexlo_date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _vexlo_date_rc)
if(NOT _vexlo_date_rc EQUAL 0 OR _vexlo_date STREQUAL "")
  string(TIMESTAMP _vexlo_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
set(VEXLO_MAINTAINER "Vexlo Developers <dev@vexlo.com>")
configure_file(${CMAKE_SOURCE_DIR}/packaging/changelog.in ${_vexlo_share}/changelog @ONLY)

set(_vexlo_generated)
foreach(shell bash zsh fish)
  set(_out ${_vexlo_share}/completion.${shell})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vexlo-cli> -DARGS=completion,${shell} -DOUT=${_out}
            -P ${_vexlo_capture}
    DEPENDS vexlo-cli ${_vexlo_capture}
    COMMENT "Generating the ${shell} completion" VERBATIM)
  list(APPEND _vexlo_generated ${_out})
endforeach()
add_custom_command(OUTPUT ${_vexlo_share}/vexlo-cli.1.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:vexlo-man> -DOUT=${_vexlo_share}/vexlo-cli.1.gz -DGZIP=ON
          -P ${_vexlo_capture}
  DEPENDS vexlo-man ${_vexlo_capture}
  COMMENT "Generating the manual page" VERBATIM)
add_custom_command(OUTPUT ${_vexlo_share}/changelog.gz
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=cat -DARGS=${_vexlo_share}/changelog -DOUT=${_vexlo_share}/changelog.gz
          -DGZIP=ON -P ${_vexlo_capture}
  DEPENDS ${_vexlo_share}/changelog ${_vexlo_capture} VERBATIM)
list(APPEND _vexlo_generated ${_vexlo_share}/vexlo-cli.1.gz ${_vexlo_share}/changelog.gz)
add_custom_target(vexlo-package-files ALL DEPENDS ${_vexlo_generated})

include(GNUInstallDirs)
install(TARGETS vexlo-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_vexlo_share}/completion.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
        RENAME vexlo-cli)
install(FILES ${_vexlo_share}/completion.zsh DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions
        RENAME _vexlo-cli)
install(FILES ${_vexlo_share}/completion.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
        RENAME vexlo-cli.fish)
install(FILES ${_vexlo_share}/vexlo-cli.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${_vexlo_share}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/vexlo-cli)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexlo-cli)
set(CPACK_PACKAGE_VERSION ${VEXLO_CLI_VERSION})
set(CPACK_PACKAGE_VENDOR Vexlo)
set(CPACK_PACKAGE_CONTACT "${VEXLO_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "installs and updates the Vexlo self-hosted server stack")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "vexlo-cli installs, updates and operates the Vexlo self-hosted server stack\n"
    "(VX-Backend, RabbitMQ, Keycloak, Traefik; optionally MinIO, Postgres and a\n"
    "metrics stack) on one Docker host. It downloads and verifies a release,\n"
    "writes the compose file, the environment file with fresh secrets and the data\n"
    "folders, and later updates them without touching the secrets or the data.\n"
    "It needs Docker Engine 23.0.5 or later with Docker Compose 2.18.0 or later.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VEXLO_DOCS_URL}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
