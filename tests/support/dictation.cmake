# The scripted speech engine for dictation tests and the scripted zuvo-dictate.
add_library(zuvo_scripted_engine STATIC ${CMAKE_CURRENT_LIST_DIR}/scripted_engine.cpp)
target_include_directories(zuvo_scripted_engine PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zuvo_scripted_engine PUBLIC zuvo_options zuvo_speech)
