# libdsk (Debian libdsk4-dev) ships no pkg-config file: its header and library.
# Defines LibDsk::LibDsk.
find_path(LibDsk_INCLUDE_DIR libdsk.h)
find_library(LibDsk_LIBRARY dsk)
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(LibDsk REQUIRED_VARS LibDsk_LIBRARY LibDsk_INCLUDE_DIR)
if(LibDsk_FOUND AND NOT TARGET LibDsk::LibDsk)
  add_library(LibDsk::LibDsk UNKNOWN IMPORTED)
  set_target_properties(LibDsk::LibDsk PROPERTIES
    IMPORTED_LOCATION "${LibDsk_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${LibDsk_INCLUDE_DIR}")
endif()
mark_as_advanced(LibDsk_INCLUDE_DIR LibDsk_LIBRARY)
