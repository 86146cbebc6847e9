# zuvo-dictate: dictation from a terminal. The program lives in a library so that test builds can
# run it with another speech engine.
add_library(zuvo_dictate_app STATIC ${CMAKE_CURRENT_LIST_DIR}/dictate.cpp)
target_include_directories(zuvo_dictate_app PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zuvo_dictate_app PUBLIC zuvo_options zuvo_dictation zuvo_analytics)
add_executable(zuvo-dictate ${CMAKE_CURRENT_LIST_DIR}/dictate_main.cpp)
target_link_libraries(zuvo-dictate PRIVATE zuvo_dictate_app)
install(TARGETS zuvo-dictate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
