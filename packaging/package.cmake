# `cpack -G DEB` in a build folder makes a Debian package that installs into /usr.
#
# The libraries the programs link are found by dpkg-shlibdeps. The audio and offline-speech
# libraries are opened at run time instead (src/speech/system_library.h), where dpkg-shlibdeps
# cannot see them, and the offline model and voices are data files: those are named here.
# Programs Zuvo runs when the session has them (typing and the selection on Wayland, the list of
# open applications on X11) are recommended, not required: without them Zuvo says what is missing.
set(ZUVO_PACKAGE_MAINTAINER "Kestova <support@kestova.com>" CACHE STRING
    "The Maintainer field of the Debian package: who answers for this build of it")

set(CPACK_PACKAGE_NAME zuvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Kestova)
set(CPACK_PACKAGE_CONTACT ${ZUVO_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any window, with notes of what was said")
# Lines of at most 80 characters, as Debian's tools show them; no semicolon (a CMake list).
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Zuvo listens to the microphone and types every phrase into the window\n"
    "that has the keyboard focus, offline with pocketsphinx or with a speech\n"
    "service. Every phrase is kept in a local store: AI Notes shows each day's\n"
    "phrases with summaries and action items, and zuvo-history searches and\n"
    "exports them from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ZUVO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://kestova.com)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(ZUVO_RUNTIME_PACKAGES
    libportaudio2 libasound2 "libjack-jackd2-0 | libjack-0.125" libsndfile1
    libpocketsphinx3 pocketsphinx-en-us libespeak-ng1)
string(JOIN ", " CPACK_DEBIAN_PACKAGE_DEPENDS ${ZUVO_RUNTIME_PACKAGES})
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdotool, wmctrl, xclip, wtype, wl-clipboard")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "ydotool, gnome-keyring")

# What Debian asks of every package beside the programs: a copyright file and a changelog.
set(ZUVO_PACKAGE_DOC ${CMAKE_BINARY_DIR}/package-doc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright ${ZUVO_PACKAGE_DOC}/copyright COPYONLY)
string(TIMESTAMP ZUVO_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${ZUVO_PACKAGE_DOC}/changelog @ONLY)
file(ARCHIVE_CREATE OUTPUT ${ZUVO_PACKAGE_DOC}/changelog.gz PATHS ${ZUVO_PACKAGE_DOC}/changelog
     FORMAT raw COMPRESSION GZip COMPRESSION_LEVEL 9)
install(FILES ${ZUVO_PACKAGE_DOC}/copyright ${ZUVO_PACKAGE_DOC}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(CPack)
