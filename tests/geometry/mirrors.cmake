# The split-line mirror, the line mirror and the three-dimensional tiling:
# driven through plugMain, with their pure pieces linked in directly.
orv_add_test(geometry_mirrors_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mirrors_split_fold_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/mirrors_line_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tessel_test.cpp
  LIBS orv_geometry_mirrors)
