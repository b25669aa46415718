# The view shake and the tiled rotation, driven in-process so that the
# tests reach the effect's state and script the pack's random draws.
orv_add_test(geometry_transforms_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/transforms_lens_jolt_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/transforms_spin_scale_test.cpp
          ${CMAKE_SOURCE_DIR}/plugins/OrvLensJolt1.cpp
          ${CMAKE_SOURCE_DIR}/plugins/OrvSpinScale1.cpp
  LIBS orv_geometry_transforms)
