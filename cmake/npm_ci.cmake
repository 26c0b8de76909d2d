# Installs a front end's packages with `npm ci` unless node_modules already
# holds exactly the locked versions (a copy of the lock file is kept there
# after each install), so a new build folder does not download them again.
#   cmake -DNPM=... -DDIR=... -P npm_ci.cmake
set(lock ${DIR}/package-lock.json)
set(installed ${DIR}/node_modules/.installed-package-lock.json)
if(EXISTS ${installed})
  file(SHA256 ${lock} want)
  file(SHA256 ${installed} have)
  if(want STREQUAL have)
    return()
  endif()
endif()
execute_process(COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
                WORKING_DIRECTORY ${DIR} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "npm ci failed in ${DIR}")
endif()
configure_file(${lock} ${installed} COPYONLY)
