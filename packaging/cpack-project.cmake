# Read by cpack for each generator before it runs the install rules (CPACK_PROJECT_CONFIG_FILE).
# The install rules run in this same process, so an environment variable reaches them.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(ENV{SERVIDOR_CPACK_GENERATOR} DEB)
else()
  unset(ENV{SERVIDOR_CPACK_GENERATOR})
endif()
