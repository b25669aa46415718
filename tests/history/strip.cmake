# Tile strip, frame-rate reducer and strobe.
orv_add_test(strip_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/strip_tile_test.cpp ${CMAKE_CURRENT_LIST_DIR}/strip_rate_strobe_test.cpp
  LIBS orv_history_strip)
