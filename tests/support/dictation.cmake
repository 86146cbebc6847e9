# Dictation test support: the scripted speech engine, real speech audio made with espeak-ng, and
# a real X display for end-to-end runs.
add_library(zuvo_dictation_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scripted_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/speech_audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x_session.cpp)
target_include_directories(zuvo_dictation_support PUBLIC ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zuvo_dictation_support PUBLIC zuvo_options zuvo_speech zuvo_platform PkgConfig::SNDFILE X11)
