# Tile strip, frame-rate reducer and strobe, and their four deliverables.
add_library(orv_history_strip STATIC
  ${CMAKE_CURRENT_LIST_DIR}/tile_strip.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rate_drop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/strobe.cpp
)
target_link_libraries(orv_history_strip PUBLIC orv_sampling orv_framework)
target_include_directories(orv_history_strip PUBLIC ${CMAKE_SOURCE_DIR})

orv_add_plugin(OrvReelRow1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvReelRow1.cpp LIBS orv_history_strip)
orv_add_plugin(OrvReelRow1A SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvReelRow1A.cpp LIBS orv_history_strip)
orv_add_plugin(OrvRateDrop1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvRateDrop1.cpp LIBS orv_history_strip)
orv_add_plugin(OrvFlashBeat1 SOURCES ${CMAKE_SOURCE_DIR}/plugins/OrvFlashBeat1.cpp LIBS orv_history_strip)
