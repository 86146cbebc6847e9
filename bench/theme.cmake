zuvo_add_bench(theme_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/theme_bench.cpp LIBS zuvo_gui)
