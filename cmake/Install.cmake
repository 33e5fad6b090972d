# What `cmake --install` puts where; debian/*.install share it out among the
# three Debian packages (scripts/package). The programs go to bin/, the
# resource libraries to share/kivotumbra-reset/ (the program looks for them
# beside itself, then in ../share/kivotumbra-reset, so a build tree and an
# installed tree both work); the firmware is carried inside the programs.
include(GNUInstallDirs)

install(TARGETS kivo-restore StUpdaterApp kivo-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/KivotumbraResetUtility.Resources
  DESTINATION ${CMAKE_INSTALL_DATADIR}/kivotumbra-reset)
install(FILES ${CMAKE_SOURCE_DIR}/man/kivo-restore.1 ${CMAKE_SOURCE_DIR}/man/StUpdaterApp.1
  ${CMAKE_SOURCE_DIR}/man/kivo-emu.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-restore.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kivo-restore)
# The window takes the same command line: bash-completion loads by command name.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-restore.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME StUpdaterApp)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/kivo-emu.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME kivo-emu)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.orvex.KivotumbraReset.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/com.orvex.KivotumbraReset.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# udev reads the rules of packages from /usr/lib/udev/rules.d.
set(KIVO_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "where the udev rule goes, below the prefix")
install(FILES ${CMAKE_SOURCE_DIR}/packaging/60-kivotumbra-reset.rules DESTINATION ${KIVO_UDEV_RULES_DIR})
