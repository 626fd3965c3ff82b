# Read by cpack when it makes the package. cpack gives every file in the package, and the
# package's own members, the time SOURCE_DATE_EPOCH names; unless the caller has set one, that
# is the date of the latest changelog entry, so that the same sources give the same package.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_APHORIZMATOR_CHANGELOG_EPOCH}")
endif()
