# Audio in and out: PortAudio for the microphone and the speaker, libsndfile for WAV files; ALSA
# and JACK only to quiet their console chatter on machines without sound hardware.
foreach(mod PORTAUDIO:portaudio-2.0 SNDFILE:sndfile ALSA:alsa JACK:jack)
  string(REPLACE ":" ";" pair ${mod})
  list(GET pair 0 prefix)
  list(GET pair 1 package)
  if(NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${package})
  endif()
endforeach()
target_sources(zuvo_speech PRIVATE ${CMAKE_CURRENT_LIST_DIR}/audio.cpp)
target_link_libraries(zuvo_speech PRIVATE PkgConfig::PORTAUDIO PkgConfig::SNDFILE PkgConfig::ALSA PkgConfig::JACK)
