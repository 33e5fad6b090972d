install(TARGETS kivo-restore
  kivo-helper RUNTIME DESTINATION bin)
