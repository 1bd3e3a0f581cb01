# The page tree: sources under public/ plus build-time artwork (fonts, icons)
# copied from npm packages into ${ZV_GENERATED_PUBLIC}; both are embedded.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZV_GENERATED_PUBLIC ${CMAKE_BINARY_DIR}/public-generated)
set(ZV_EMBED_CPP ${CMAKE_BINARY_DIR}/embedded_assets.cpp)
file(GLOB_RECURSE ZV_PUBLIC_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/public/*)
add_custom_command(
  OUTPUT ${ZV_EMBED_CPP}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/assets/embed.py ${ZV_EMBED_CPP}
          ${CMAKE_SOURCE_DIR}/public ${ZV_GENERATED_PUBLIC}
  DEPENDS ${ZV_PUBLIC_FILES} ${CMAKE_SOURCE_DIR}/tools/assets/embed.py
  COMMENT "Embedding the page tree")
