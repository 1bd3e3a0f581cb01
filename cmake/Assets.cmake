# The page tree: sources under public/ plus build-time artwork (fonts, icons, favicon,
# raster logo) prepared from npm packages into ${ZV_GENERATED_PUBLIC}; both are embedded.
# Only host tools run here (Python, rsvg-convert), so the cross build works the same way.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZV_GENERATED_PUBLIC ${CMAKE_BINARY_DIR}/public-generated)
set(ZV_EMBED_CPP ${CMAKE_BINARY_DIR}/embedded_assets.cpp)
# Written by prepare.py inside the tree, so removing the tree also forces a new run.
set(ZV_ARTWORK_STAMP ${ZV_GENERATED_PUBLIC}/.prepared)
file(GLOB_RECURSE ZV_PUBLIC_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/public/*)

# npm ci rewrites node_modules/.package-lock.json, so depending on it also catches an
# install that changed without the lock (prepare.py refuses a mismatch either way).
set(ZV_ARTWORK_DEPENDS ${CMAKE_SOURCE_DIR}/package-lock.json ${CMAKE_SOURCE_DIR}/tools/assets/prepare.py)
if(EXISTS ${CMAKE_SOURCE_DIR}/node_modules/.package-lock.json)
  list(APPEND ZV_ARTWORK_DEPENDS ${CMAKE_SOURCE_DIR}/node_modules/.package-lock.json)
endif()

add_custom_command(
  OUTPUT ${ZV_ARTWORK_STAMP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assets/prepare.py
          --out ${ZV_GENERATED_PUBLIC}
          --node-modules ${CMAKE_SOURCE_DIR}/node_modules
          --lock ${CMAKE_SOURCE_DIR}/package-lock.json
  DEPENDS ${ZV_ARTWORK_DEPENDS}
  COMMENT "Preparing fonts and icons"
  VERBATIM)

add_custom_command(
  OUTPUT ${ZV_EMBED_CPP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assets/embed.py ${ZV_EMBED_CPP}
          ${CMAKE_SOURCE_DIR}/public ${ZV_GENERATED_PUBLIC}
  DEPENDS ${ZV_PUBLIC_FILES} ${ZV_ARTWORK_STAMP} ${CMAKE_SOURCE_DIR}/tools/assets/embed.py
          ${CMAKE_SOURCE_DIR}/tools/assets/page_policy.py
  COMMENT "Embedding the page tree"
  VERBATIM)
