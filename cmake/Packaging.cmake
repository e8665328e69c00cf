# Debian package of the installed files (the pdos-sum and pdos binaries, the
# pdos-plot script with its gnuplot and awk programs, and their manual
# pages): `make package`, or `cpack -G DEB` in the build folder.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "pdos-sum")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "pdos-sum maintainers <pdos-sum@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "add up the partial density of states of chosen orbitals")
set(CPACK_PACKAGE_DESCRIPTION
    "pdos-sum reads a PDOS file of an atomistic calculation, asks which
orbitals to add up (one atom, all atoms or one species, optionally
narrowed by n, l and m) and writes the summed curves, one column per spin
component, as a plain text table with comment lines. pdos does the same
from the command line, for scripts, with several selections in one pass
over the file and atomic result files. pdos-plot draws such
tables with gnuplot, spin up above and spin down below the energy axis.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION "science")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox")
# The run-time libraries come from dpkg-shlibdeps where it is installed
# (dpkg-dev); otherwise name the ones a GCC 12 build links against.
find_program(PDOS_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(PDOS_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12), libisal2, libzstd1, liblzma5, libbz2-1.0, libfftw3-double3")
endif()

include(CPack)
