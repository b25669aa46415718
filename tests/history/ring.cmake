# Tests of the history ring and its four deliverables, linked in-process
# with the deliverables' descriptors.
set(ORV_RING_PLUGIN_SOURCES
  ${CMAKE_SOURCE_DIR}/plugins/OrvChronoSlip1.cpp
  ${CMAKE_SOURCE_DIR}/plugins/OrvChronoSlip2.cpp
  ${CMAKE_SOURCE_DIR}/plugins/OrvChronoSlip3.cpp
  ${CMAKE_SOURCE_DIR}/plugins/OrvChronoSlip4.cpp
)
orv_add_test(ring_delay_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_delay_test.cpp ${ORV_RING_PLUGIN_SOURCES}
  LIBS orv_history_ring)
orv_add_test(ring_luma_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_luma_test.cpp ${ORV_RING_PLUGIN_SOURCES}
  LIBS orv_history_ring)
orv_add_test(ring_ramp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_ramp_test.cpp ${ORV_RING_PLUGIN_SOURCES}
  LIBS orv_history_ring)
orv_add_test(ring_feed_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_feed_test.cpp ${ORV_RING_PLUGIN_SOURCES}
  LIBS orv_history_ring)
# Through the built libraries and plugMain, as a host loads them.
orv_add_test(ring_host_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ring_host_test.cpp)
add_dependencies(ring_host_test OrvChronoSlip1 OrvChronoSlip2 OrvChronoSlip3 OrvChronoSlip4)
