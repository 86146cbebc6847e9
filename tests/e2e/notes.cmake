# The AI Notes window on a real display, opened from a stand-in of the main window.
add_executable(zuvo-notes-standin ${CMAKE_CURRENT_LIST_DIR}/notes_standin_main.cpp)
target_link_libraries(zuvo-notes-standin PRIVATE zuvo_options zuvo_gui)
add_dependencies(zuvo-notes-standin zuvo_resources)
