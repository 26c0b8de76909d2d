# Turns the built archives and the default server configuration into byte
# arrays compiled into the program.
function(append_array out name path)
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
  file(APPEND "${out}" "static const unsigned char ${name}_bytes[] = {\n${bytes}0x00};\n")
  file(APPEND "${out}" "std::string_view ${name}() { return {reinterpret_cast<const char*>(${name}_bytes), ${size}}; }\n\n")
endfunction()

file(WRITE "${OUT}.tmp" "// Generated at build time. Do not edit.\n#include <string_view>\nnamespace orvane::resources {\n")
append_array("${OUT}.tmp" site_archive "${SITE}")
append_array("${OUT}.tmp" data_archive "${DATA}")
append_array("${OUT}.tmp" default_server_config "${CONF}")
file(APPEND "${OUT}.tmp" "}  // namespace orvane::resources\n")
file(RENAME "${OUT}.tmp" "${OUT}")
