# The system's font files that the build embeds and the tests draw with:
# Nimbus Sans (fonts-urw-base35) is the panel's own pair, DejaVu Sans
# (fonts-dejavu-core) the tests' second family.
include_guard(GLOBAL)
find_file(ZL58_NIMBUS_SANS_REGULAR NimbusSans-Regular.otf PATHS /usr/share/fonts/opentype/urw-base35 NO_DEFAULT_PATH REQUIRED)
find_file(ZL58_NIMBUS_SANS_BOLD NimbusSans-Bold.otf PATHS /usr/share/fonts/opentype/urw-base35 NO_DEFAULT_PATH REQUIRED)
find_file(ZL58_NIMBUS_SANS_LICENCE copyright PATHS /usr/share/doc/fonts-urw-base35 NO_DEFAULT_PATH REQUIRED)
find_file(ZL58_DEJAVU_SANS DejaVuSans.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)
find_file(ZL58_DEJAVU_SANS_BOLD DejaVuSans-Bold.ttf PATHS /usr/share/fonts/truetype/dejavu NO_DEFAULT_PATH REQUIRED)

# zl58_font_paths(<target>): the paths as compile definitions of the same names.
function(zl58_font_paths target)
  target_compile_definitions(${target} PRIVATE
    ZL58_NIMBUS_SANS_REGULAR="${ZL58_NIMBUS_SANS_REGULAR}" ZL58_NIMBUS_SANS_BOLD="${ZL58_NIMBUS_SANS_BOLD}"
    ZL58_DEJAVU_SANS="${ZL58_DEJAVU_SANS}" ZL58_DEJAVU_SANS_BOLD="${ZL58_DEJAVU_SANS_BOLD}")
endfunction()
