# The split-line mirror, the line mirror and the three-dimensional tiling.
add_library(orv_geometry_mirrors STATIC
  ${CMAKE_CURRENT_LIST_DIR}/split_fold.cpp
  ${CMAKE_CURRENT_LIST_DIR}/line_mirror.cpp
  ${CMAKE_CURRENT_LIST_DIR}/depth_tessel.cpp
)
target_link_libraries(orv_geometry_mirrors PUBLIC orv_framework)
target_include_directories(orv_geometry_mirrors PUBLIC ${CMAKE_SOURCE_DIR})

orv_add_plugin(OrvSplitFold1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvSplitFold1.cpp LIBS orv_geometry_mirrors)
orv_add_plugin(OrvSplitFold2 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvSplitFold2.cpp LIBS orv_geometry_mirrors)
orv_add_plugin(OrvDepthTessel1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvDepthTessel1.cpp LIBS orv_geometry_mirrors)
