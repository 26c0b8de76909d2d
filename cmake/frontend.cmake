# Builds a front-end app (Vite) at build time and stages its output for the
# site archive. Each app's `npm run build` writes into $ORVANE_FRONTEND_OUT a
# tree laid out like the site folder (网页/..., 模板/...), which is copied over
# the site's own files when the archive is packed.
option(ORVANE_FRONTEND "Build the shop and admin front ends (needs Node.js and npm)" ON)
find_program(NPM_PROGRAM npm)
set(ORVANE_FRONTEND_OUTPUTS "")
set(ORVANE_FRONTEND_STAMPS "")

function(orvane_add_frontend name dir)
  if(NOT ORVANE_FRONTEND OR NOT EXISTS ${dir}/package.json)
    return()
  endif()
  if(NOT NPM_PROGRAM)
    message(WARNING "npm not found: the ${name} front end is not built (scripts/setup installs it)")
    return()
  endif()
  set(out ${GEN_DIR}/frontend/${name})
  set(deps_stamp ${GEN_DIR}/frontend/${name}.deps.stamp)
  set(build_stamp ${GEN_DIR}/frontend/${name}.build.stamp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       ${dir}/src/* ${dir}/public/* ${dir}/*.html ${dir}/*.ts ${dir}/*.js ${dir}/*.json ${dir}/*.mjs)
  list(FILTER sources EXCLUDE REGEX "/node_modules/|/dist/")
  # npm ci only when the lock file changed: it starts from an empty node_modules.
  add_custom_command(
    OUTPUT ${deps_stamp}
    COMMAND ${CMAKE_COMMAND} -DNPM=${NPM_PROGRAM} -DDIR=${dir} -P ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    COMMAND ${CMAKE_COMMAND} -E make_directory ${GEN_DIR}/frontend
    COMMAND ${CMAKE_COMMAND} -E touch ${deps_stamp}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${dir}/package-lock.json ${CMAKE_SOURCE_DIR}/cmake/npm_ci.cmake
    COMMENT "Installing the ${name} front end's packages")
  add_custom_command(
    OUTPUT ${build_stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${out}
    COMMAND ${CMAKE_COMMAND} -E env ORVANE_FRONTEND_OUT=${out} ${NPM_PROGRAM} run build --silent
    COMMAND ${CMAKE_COMMAND} -E touch ${build_stamp}
    WORKING_DIRECTORY ${dir}
    DEPENDS ${deps_stamp} ${sources}
    COMMENT "Building the ${name} front end")
  set(ORVANE_FRONTEND_OUTPUTS ${ORVANE_FRONTEND_OUTPUTS} ${out} PARENT_SCOPE)
  set(ORVANE_FRONTEND_STAMPS ${ORVANE_FRONTEND_STAMPS} ${build_stamp} PARENT_SCOPE)
endfunction()
