# The history ring and the four deliverables built on it.
add_library(orv_history_ring STATIC
  ${CMAKE_CURRENT_LIST_DIR}/history_ring.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrono_frame_delay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrono_luma_delay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrono_ramp_delay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chrono_feed.cpp
)
target_link_libraries(orv_history_ring PUBLIC orv_framework)
target_include_directories(orv_history_ring PUBLIC ${CMAKE_SOURCE_DIR})

foreach(slip OrvChronoSlip1 OrvChronoSlip2 OrvChronoSlip3 OrvChronoSlip4)
  orv_add_plugin(${slip} SOURCES ${CMAKE_SOURCE_DIR}/plugins/${slip}.cpp LIBS orv_history_ring)
endforeach()
