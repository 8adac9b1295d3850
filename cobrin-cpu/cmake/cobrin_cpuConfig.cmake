# find_package(cobrin_cpu) gives the imported target cobrin_cpu::cobrin_cpu: the shared library
# and its C header.
include(${CMAKE_CURRENT_LIST_DIR}/cobrin_cpuTargets.cmake)
