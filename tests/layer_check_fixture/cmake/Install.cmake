install(TARGETS kivo-restore
  kivo-helper RUNTIME DESTINATION bin)
install(PROGRAMS ${CMAKE_SOURCE_DIR}/tools/kivo-fix.sh DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/man/kivo-restore.1 DESTINATION share/man/man1)
