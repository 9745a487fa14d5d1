# Writes <out> with the program icon's PNG pictures as byte arrays (oblenta/ui/window_icon.cpp
# gives them to Tk). Run at configure time; the pictures are made from oblenta.ico.
function(oblenta_embed_icons out)
  set(dir ${PROJECT_SOURCE_DIR}/oblenta/resources)
  set(body "")
  foreach(size 64 32 16)
    set(png ${dir}/oblenta-${size}.png)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${png})
    file(READ ${png} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND body "const unsigned char kIcon${size}[] = {${bytes}};\n")
  endforeach()
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated from oblenta/resources/oblenta-*.png.
#include <cstddef>
namespace oblenta::ui::icon_data {
${body}
extern const unsigned char* const kPictures[] = {kIcon64, kIcon32, kIcon16};
extern const std::size_t kSizes[] = {sizeof kIcon64, sizeof kIcon32, sizeof kIcon16};
}  // namespace oblenta::ui::icon_data
" @ONLY)
endfunction()
