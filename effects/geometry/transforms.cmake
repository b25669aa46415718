# The view shake and the tiled rotation, both read through the
# rotated-rectangle walk.
add_library(orv_geometry_transforms STATIC
  ${CMAKE_CURRENT_LIST_DIR}/lens_jolt.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spin_scale.cpp
)
target_link_libraries(orv_geometry_transforms PUBLIC orv_sampling orv_framework)
target_include_directories(orv_geometry_transforms PUBLIC ${CMAKE_SOURCE_DIR})

orv_add_plugin(OrvLensJolt1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvLensJolt1.cpp LIBS orv_geometry_transforms)
orv_add_plugin(OrvSpinScale1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvSpinScale1.cpp LIBS orv_geometry_transforms)
